// The marks by which the program knows the mail it sent itself: the marker text at the end of the
// body of every recovered message (and of reports that list messages), the value of the
// "Quillfen" header of recovered messages, and the title of the spam report. Each installation
// has its own: they are made from a secure random source at first use and kept in the settings
// store (Global keys "recovered_marker", "recovered_by_value", "report_title"), so no outside mail can carry
// them and every process of the installation (the filter and a short-lived recovery process) uses the same
// ones.
#pragma once

#include <string>
#include <string_view>

namespace qf {

struct Main;
class SettingsStore;

// The header of recovered messages that holds the recovered-by value.
inline constexpr std::string_view kRecoveryHeaderName = "Quillfen";
inline constexpr size_t kRecoveredMarkerLength = 16;
inline constexpr std::string_view kReportTitleStem = "Quillfen Spam Report ";

struct OwnMarks {
    std::string_view recovered_marker;
    std::string_view recovered_by_value;
    std::string_view report_title;
};

// The shapes a stored mark must have to be used: the marker 16 letters and digits; the header value
// printable ASCII without blanks; the title one line of printable text without a hyphen and
// without two blanks in a row (so the check still finds it after its text clean-up).
bool valid_recovered_marker(std::string_view text);
bool valid_recovered_by_value(std::string_view text);
bool valid_report_title(std::string_view text);

// Reads the three marks from the store into m.info; a mark that is missing (or not of its shape)
// is made and stored first, in one locked write, so that two processes starting at once end up
// with the same marks. When the store cannot be written the marks hold for this run only, and the
// log says so.
void load_own_marks(Main& m, SettingsStore& store);

// The marks in force. Loads them from m.store at first use; without a store (and before loading)
// they are empty, and an empty mark is never looked for.
OwnMarks own_marks(Main& m);

}  // namespace qf
