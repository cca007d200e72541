// The archive search: asks for a word or phrase and reads the archive files of the spam list's
// rows one after another, in the order the list shows them, from the row after the one where the
// previous search for the same text stopped. The first file that holds the text, without regard
// to letter case, makes its row the only selected and the current one. A small window shows that
// the search runs; closing it ends the search.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qf {

struct Main;
class SpamListControl;
class ArchiveServices;

inline constexpr const char* kSearchPrompt = "Enter a word or phrase to search\rintercepted messages for:";
inline constexpr const char* kSearchTitle = "Search";
inline constexpr const char* kNoMatchesFound = "No matches found.";
inline constexpr const char* kSearchingLabel = "Searching Messages...";
inline constexpr const char* kSearchingLabelPlain = "Searching Messages";
// Of an encoded archive, only its first bytes are searched (the notice line counted in).
inline constexpr size_t kSearchedEncodedBytes = 6000;
// The most of one archive file that is read (the check archives none of even 200,000 bytes).
inline constexpr size_t kSearchReadCap = size_t{64} * 1024 * 1024;

// The search window `searching` and the boxes of the search.
class SearchWindowView {
  public:
    virtual ~SearchWindowView() = default;
    // The input box (title "Search"); "" when cancelled.
    virtual std::string ask_search_term(const std::string& prompt, const std::string& title,
                                        const std::string& default_text) = 0;
    // Shows the window centred across the main window, 700 twips above its middle.
    virtual void show_window() = 0;
    virtual void hide_window() = 0;
    virtual void set_label(const std::string& text) = 0;
    // Gives the focus to the search window, or to the spam list.
    virtual void take_focus() = 0;
    virtual void focus_list() = 0;
    // A message box titled "Search" with an OK button.
    virtual void show_search_message(const std::string& text) = 0;
};

// True when an archive file's bytes hold `term` (ASCII letters compared without regard to case):
// a plain file anywhere, headers included; an encoded one only in the decoding of its first
// kSearchedEncodedBytes bytes.
bool archive_holds(std::string_view file_bytes, std::string_view term);

class ArchiveSearch {
  public:
    // `pane` refreshes the preview pane after a search that found a row or was cancelled.
    ArchiveSearch(Main& m, SpamListControl& list, SearchWindowView& view, ArchiveServices& pane);

    void search_messages();
    // The search window was closed by the user: the search ends after the current row.
    void window_closed();
    // The search window lost the focus.
    void window_lost_focus();

  private:
    bool row_matches(int row);

    Main& m_;
    SpamListControl& list_;
    SearchWindowView& view_;
    ArchiveServices& pane_;
    // True from the request of a search to its end, input box included.
    bool running_ = false;
};

}  // namespace qf
