// What the program sets aside, finds in place of its files or reads only in part is told to the
// user where the user looks, not only in the debug log (which is off by default, so a line there
// alone reaches no one): in a notice of the program's own while the filter runs (a box before a
// process that ends at once ends), and on standard error. Each text is told once a run, and logged.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/durable_file.h"

namespace qf {

struct Main;

struct UserNotices {
    // Shows one notice; set by the start-up once the filter runs. Until then notices wait.
    std::function<void(const std::string&)> show;
    std::vector<std::string> waiting;
    std::set<std::string> told;
    // Takes the line for standard error; by default standard error itself ("quillfen: " and the
    // text, its paragraphs on lines of their own).
    std::function<void(const std::string&)> to_stderr;
};

// Logs `text`, prints it on standard error and shows it (or keeps it for show_user_notices), the
// first time it is told this run.
void tell_user(Main& m, const std::string& text) noexcept;

// What opening one of the program's files found about a second name: told when it is for the
// user (a name that could not be cut off), else logged.
void pass_on_file_note(Main& m, const FileNote& note) noexcept;

// From now on notices are shown through `show`; those that waited are shown at once, as one (their
// texts as paragraphs).
void show_user_notices(Main& m, std::function<void(const std::string&)> show);

// The notices that waited, as the paragraphs of one text, taken; "" when none waited.
std::string take_waiting_notices(Main& m);

// The notice for an index read only in part: it is larger than `cap` bytes (whole megabytes), so
// only its newest records (those in its last `cap` bytes) make the spam list; the older ones are
// still in the file (`older_records_kept`), or were taken away as the index was cut to its newest
// records.
std::string index_read_in_part_notice(const std::string& path, size_t cap, bool older_records_kept);

}  // namespace qf
