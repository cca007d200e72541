/*
 * Gives each installation its own three marks (the recovered marker, the recovered-by header value
 * and the report title), kept in the Global section of the settings store. load_own_marks reads
 * them, and when any fails its shape check it reads again inside a locked update, replaces only
 * the invalid ones with random text and writes all three back. If that write fails, the made marks
 * still go into m.info for this run. own_marks loads them when a mark in m.info is empty and a
 * store is set, then returns views into m.info's strings.
 */
#include "core/own_marks.h"

#include <QRandomGenerator>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "platform/settings_store.h"
#include "core/global_keys.h"

namespace qf {

namespace {

constexpr std::string_view kLowerAlnum = "abcdefghijklmnopqrstuvwxyz0123456789";
// Leaves out I, O, l, 0 and 1.
constexpr std::string_view kMixedAlnum = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
constexpr size_t kRecoveredByRandomLength = 24;
constexpr size_t kTitleRandomLength = 6;

std::string random_text(std::string_view alphabet, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // bounded(n) yields 0 .. n-1, so the index stays inside the alphabet: with the 36-letter
        // lowercase one, 0 .. 35.
        out.push_back(alphabet[QRandomGenerator::system()->bounded(static_cast<quint32>(alphabet.size()))]);
    }
    return out;
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

struct Marks {
    std::string marker;
    std::string value;
    std::string title;
    bool complete() const {
        return valid_recovered_marker(marker) && valid_recovered_by_value(value) && valid_report_title(title);
    }
};

Marks stored_marks(const SettingsData& data) {
    return Marks{data.get(global_key::section, global_key::recovered_marker),
                 data.get(global_key::section, global_key::recovered_by_value),
                 data.get(global_key::section, global_key::report_title)};
}

// Makes the marks that are missing or malformed; true when one was made.
bool complete_marks(Marks& marks) {
    bool made = false;
    if (!valid_recovered_marker(marks.marker)) {
        // Sixteen lowercase letters and digits always pass valid_recovered_marker.
        marks.marker = random_text(kLowerAlnum, kRecoveredMarkerLength);
        made = true;
    }
    if (!valid_recovered_by_value(marks.value)) {
        // "recovered." plus 24 characters is 34 printable characters without blanks, inside the 8
        // .. 64 the check asks.
        marks.value = "recovered." + random_text(kLowerAlnum, kRecoveredByRandomLength);
        made = true;
    }
    if (!valid_report_title(marks.title)) {
        // The 21-character stem plus 6 gives 27 characters; the stem's closing blank is followed
        // by the random part, so the title never ends in a blank.
        marks.title = std::string(kReportTitleStem) + random_text(kMixedAlnum, kTitleRandomLength);
        made = true;
    }
    return made;
}

}  // namespace

bool valid_recovered_marker(std::string_view text) {
    if (text.size() != kRecoveredMarkerLength) return false;
    for (const char c : text) {
        if (!alnum(c)) return false;
    }
    return true;
}

bool valid_recovered_by_value(std::string_view text) {
    if (text.size() < 8 || text.size() > 64) return false;
    for (const char c : text) {
        // 0x21 .. 0x7E excludes the blank and control characters.
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

bool valid_report_title(std::string_view text) {
    // The length test comes first, so front() and back() never see an empty text.
    if (text.size() < 8 || text.size() > 80 || text.front() == ' ' || text.back() == ' ') return false;
    if (text.find('-') != std::string_view::npos || text.find("  ") != std::string_view::npos) return false;
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

void load_own_marks(Main& m, SettingsStore& store) {
    Marks marks = stored_marks(store.view());
    if (!marks.complete()) {
        bool made = false;
        const bool saved = store.update([&](SettingsData& data) {
            // Read afresh under the lock: another process may have made them meanwhile.
            marks = stored_marks(data);
            made = complete_marks(marks);
            // Another process already stored valid marks: `marks` now holds them, and nothing is
            // written.
            if (!made) return;
            data.set(global_key::section, global_key::recovered_marker, marks.marker);
            data.set(global_key::section, global_key::recovered_by_value, marks.value);
            data.set(global_key::section, global_key::report_title, marks.title);
        });
        if (!saved) {
            // Whether or not the update's function ran, this fills in any mark still invalid, so
            // m.info never gets a malformed one.
            complete_marks(marks);
            write_log(m, "The marks of recovered messages and reports could not be stored (" +
                             store.last_error() + "); they hold for this run only");
        }
    }
    m.info.recovered_marker = marks.marker;
    m.info.recovered_by_value = marks.value;
    m.info.report_title = marks.title;
}

OwnMarks own_marks(Main& m) {
    ProgramInfo& info = m.info;
    // Without a store the empty marks stay and are returned as they are.
    if ((info.recovered_marker.empty() || info.recovered_by_value.empty() || info.report_title.empty()) &&
        m.store != nullptr) {
        load_own_marks(m, *m.store);
    }
    return OwnMarks{info.recovered_marker, info.recovered_by_value, info.report_title};
}

}  // namespace qf
