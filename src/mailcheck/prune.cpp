/*
 * Deletes old archive files from the spam folder, together with their rows in the spam list.
 * prune_mail first passes three gates: a random draw, the prune_running guard and the keep
 * setting. It then lists the folder's archive ids and stats each file. A regular file whose local
 * calendar-day age reaches the setting is removed, and each outcome is logged. Between files it
 * delivers pending events every few files, so the guard must stay set for the whole loop.
 */
#include "mailcheck/prune.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "core/message_id.h"

namespace qf {

namespace {

constexpr std::string_view kArchiveExtension = ".eml";

// The date of `t` in local time, as a count of days since the calendar's epoch. Two moments on the
// same local date give the same number, whatever their hours.
int64_t local_day_number(std::time_t t) {
    std::tm lt{};
    localtime_r(&t, &lt);
    const std::chrono::year_month_day date{std::chrono::year(lt.tm_year + 1900),
                                           std::chrono::month(static_cast<unsigned>(lt.tm_mon + 1)),
                                           std::chrono::day(static_cast<unsigned>(lt.tm_mday))};
    return std::chrono::sys_days(date).time_since_epoch().count();
}

// Seconds since midnight as the log shows numbers: shortest form, at most 15 significant digits.
std::string timer_text(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", seconds);
    return buf;
}

// Resets the guard however the pruning ends.
struct RunningFlag {
    explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunningFlag() { flag_ = false; }
    bool& flag_;
};

// The ids of the archive files in the folder, in the order the folder lists them.
std::vector<std::string> archive_ids(const std::string& folder) {
    std::vector<std::string> ids;
    std::error_code ec;
    // An error opening or advancing the listing ends the loop quietly, leaving the ids found so
    // far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The name must be longer than ".eml", so "x.eml" yields id "x" while ".eml" alone is
        // skipped.
        if (name.size() <= kArchiveExtension.size() || !name.ends_with(kArchiveExtension)) continue;
        const std::string id = name.substr(0, name.size() - kArchiveExtension.size());
        if (is_archive_id(id)) ids.push_back(id);
    }
    return ids;
}

}  // namespace

int calendar_days_between(std::time_t earlier, std::time_t later) {
    // Counts midnights crossed, not 24-hour spans. 23:50 and 00:10 the next day give 1; 00:10 and
    // 23:50 the same day give 0.
    return static_cast<int>(local_day_number(later) - local_day_number(earlier));
}

void prune_mail(Main& m, SpamListRows& list) {
    // Goes on only when ten times the draw truncates to 1: a draw of 0.15 gives 1.5, then 1.
    if (static_cast<int>(m.services.random.next() * 10) != 1) return;
    // Stops a nested call made while deliver_pending runs in the loop below.
    if (m.index.prune_running) return;
    const int keep_days = m.settings.keep_spam_for;
    if (keep_days < 1) {
        write_log(m, "keep_spam_for not set - not pruning");
        return;
    }
    // Set before any work; RunningFlag clears it on every return or exception from here on.
    RunningFlag running(m.index.prune_running);
    write_log(m, timer_text(m.services.clock.timer()));

    const std::time_t now = std::chrono::system_clock::to_time_t(m.services.clock.now());
    for (const std::string& id : archive_ids(m.settings.spam_bin)) {
        const std::string name = id + std::string(kArchiveExtension);
        const std::string path = m.settings.spam_bin + "/" + name;
        // lstat reads a link itself, so a symbolic link fails S_ISREG and is kept, as is any other
        // non-regular entry.
        struct stat st {};
        // A file whose date cannot be read is kept.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            calendar_days_between(st.st_mtime, now) >= keep_days) {
            // The row is removed only once the file is gone. A failed unlink keeps both and logs
            // the system's error text.
            if (::unlink(path.c_str()) == 0) {
                list.remove_row(id);
                write_log(m,
                          "Killed " + name + " as it was older than" + std::to_string(keep_days) + " days.");
            } else {
                write_log(m, "Could not delete " + name + ": " + std::strerror(errno));
            }
        }
        int16_t& counter = m.schedule.phrase_test_counter;
        // The counter cycles 1 to 5 across files. At 5 it is reset and pending events are
        // delivered, so delivery comes on every fifth file once the cycle is running.
        if (counter > 4) {
            counter = 0;
            m.services.events.deliver_pending();
        }
        ++counter;
    }
    write_log(m, "done with prune");
    write_log(m, timer_text(m.services.clock.timer()));
}

}  // namespace qf
