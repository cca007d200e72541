// Start-up's work on the message index: converting the index of older versions and filling the
// spam list from the spam records of index2.txt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qf {

struct Main;
class MainWindowView;
class ArchiveServices;

// Reads a text line by line: CR LF, CR or LF ends a line, and a last line without an ending
// counts too. Nothing in the text stops it early (a Ctrl-Z or a NUL is just a character).
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}
    bool at_end() const { return pos_ >= text_.size(); }
    // The next line without its ending; "" at the end.
    std::string_view next();

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// When the spam folder holds index.txt (records of five lines without the marker), its records
// become spam records put in front of those of index2.txt, which is replaced in one step; only
// then is index.txt deleted. Nothing of index2.txt is lost, and a failed step is tried again at
// the next start.
void convert_old_index(Main& m);

// Fills the spam list from index2.txt: every spam record whose archive file exists becomes a row
// at the top, so the newest is first; clean records and records of missing archive files add
// none. The file itself is only read.
void load_spam_list(Main& m, MainWindowView& window, ArchiveServices& archive);

}  // namespace qf
