/*
 * These tests cover prune_mail, which clears old archived spam out of the spam folder and removes
 * the matching rows from the spam list. A file is deleted only when its name has the archive's
 * form and its modification date is at least keep_spam_for calendar days old. A setting of zero or
 * less turns pruning off. Whether a call does any work depends on a random draw; draws from 0.1 up
 * to just below 0.2 worked in these cases. While it runs, prune_running blocks re-entry, and
 * events are pumped every fifth file. The clock, the random draws and each file's timestamps are
 * all set directly by the tests.
 */
#include "mailcheck/prune.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "spam_folder.h"

namespace qf {
namespace {

// tm_isdst = -1 lets mktime choose daylight saving itself, so each result is an exact local
// wall-clock time.
std::time_t local_time(int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Records every removal asked for, including ids not in the rows, and reports whether the row
// existed.
class FakeSpamList final : public SpamListRows {
  public:
    bool remove_row(const std::string& message_id) override {
        removed.push_back(message_id);
        const auto it = std::find(rows.begin(), rows.end(), message_id);
        if (it == rows.end()) return false;
        rows.erase(it);
        return true;
    }
    std::vector<std::string> rows;
    std::vector<std::string> removed;
};

class PruneTest : public test::SpamFolderTest {
  protected:
    PruneTest() {
        t.clock.set_now(std::chrono::system_clock::from_time_t(local_time(6, 10, 12, 0)));
        // A draw of 0.15 falls inside the range that does work, so each test prunes unless it says
        // otherwise.
        t.random = test::ScriptedRandom({0.15});  // a call that does its work
        m.settings.keep_spam_for = 7;
    }

    // Writes a one-byte file and sets both its access time and its modification time to
    // `modified`.
    void put(const std::string& name, std::time_t modified) {
        test::write_file(spam_file(name), "x");
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, spam_file(name).c_str(), times, 0), 0);
    }

    FakeSpamList list;
};

// The user's own file, a name with an extra suffix, the bare "qf_uniq.eml", a directory and the
// young file all survive. Rows are removed by file name without ".eml".
TEST_F(PruneTest, DeletesOnlyArchiveFilesOldEnoughAndTheirRows) {
    const std::time_t old = local_time(6, 1, 9, 0), week = local_time(6, 3, 23, 59),
                      young = local_time(6, 4, 0, 0);
    put("Xqf_uniq5.eml", old);
    put("Xqf_uniq55.eml", young);
    // At 23:59 seven calendar days back, this file is deleted, so an age equal to keep_spam_for is
    // enough.
    put("weekqf_uniq1.eml", week);  // exactly 7 day boundaries
    put("notes.eml", old);          // the user's own file in the folder
    put("Xqf_uniq5.eml.bak", old);
    put("qf_uniq.eml", old);
    put("index2.txt", old);
    std::filesystem::create_directory(spam_file("dirqf_uniq1.eml"));
    list.rows = {"Xqf_uniq55", "Xqf_uniq5", "weekqf_uniq1"};

    prune_mail(m, list);

    EXPECT_EQ(spam_files(),
              (std::vector<std::string>{"Xqf_uniq5.eml.bak", "Xqf_uniq55.eml", "dirqf_uniq1.eml",
                                        "index2.txt", "notes.eml", "qf_uniq.eml"}));
    EXPECT_EQ(list.rows, std::vector<std::string>{"Xqf_uniq55"});
    EXPECT_TRUE(logged("Killed Xqf_uniq5.eml as it was older than7 days."));
    EXPECT_TRUE(logged("Killed weekqf_uniq1.eml as it was older than7 days."));
    EXPECT_TRUE(logged("done with prune"));
    EXPECT_FALSE(m.index.prune_running);
}

// With keep set to 1 at 00:01, a file from 23:59 the day before is one calendar day old and is
// deleted. The second check counts 29 calendar days from the last day of January to the first day
// of March, across a 28-day February.
TEST_F(PruneTest, AgeCountsCalendarDays) {
    m.settings.keep_spam_for = 1;
    t.clock.set_now(std::chrono::system_clock::from_time_t(local_time(6, 10, 0, 1)));
    put("lateqf_uniq1.eml", local_time(6, 9, 23, 59));  // two minutes old, but from yesterday
    put("todayqf_uniq2.eml", local_time(6, 10, 0, 0));
    prune_mail(m, list);
    EXPECT_EQ(spam_files(), std::vector<std::string>{"todayqf_uniq2.eml"});
    EXPECT_EQ(calendar_days_between(local_time(1, 31, 23, 0), local_time(3, 1, 1, 0)), 29);
}

TEST_F(PruneTest, NoKeepSettingMeansNoPruning) {
    put("ancientqf_uniq1.eml", local_time(1, 1, 0, 0));
    // Zero, a negative value and the lowest int16 value all leave the file alone and ask for no
    // row removal.
    for (const int16_t keep : {0, -1, -32768}) {
        m.settings.keep_spam_for = keep;
        prune_mail(m, list);
        EXPECT_EQ(spam_files().size(), 1u) << keep;
    }
    EXPECT_TRUE(list.removed.empty());
}

TEST_F(PruneTest, WorksOnAboutOneCallInTen) {
    struct Case {
        double draw;
        bool works;
    };
    // Only draws from 0.1 up to just below 0.2 prune; the draws on either side of that range do
    // nothing.
    for (const Case& c : {Case{0.0, false}, Case{0.099, false}, Case{0.1, true}, Case{0.199, true},
                          Case{0.2, false}, Case{0.999, false}}) {
        put("oldqf_uniq1.eml", local_time(5, 1, 0, 0));
        t.random = test::ScriptedRandom({c.draw});
        prune_mail(m, list);
        EXPECT_EQ(!std::filesystem::exists(spam_file("oldqf_uniq1.eml")), c.works) << c.draw;
    }
}

// Twelve files are one day old against a keep of 7, so none is deleted. Events are pumped twice,
// after the 5th and 10th files. Each pump re-enters prune_mail, which ends at once because
// prune_running is set, so "done with prune" is logged only once. phrase_test_counter rises once
// per pump.
TEST_F(PruneTest, DeliversEventsEveryFifthFileAndCannotBeEnteredMeanwhile) {
    for (int i = 0; i < 12; ++i) put("mqf_uniq" + std::to_string(i) + ".eml", local_time(6, 9, 0, 0));
    int nested = 0;
    t.pump.on_deliver = [&] {
        ++nested;
        EXPECT_TRUE(m.index.prune_running);
        prune_mail(m, list);  // a Check Now clicked meanwhile
    };
    prune_mail(m, list);
    EXPECT_EQ(t.pump.count, 2);
    EXPECT_EQ(nested, 2);
    EXPECT_EQ(m.schedule.phrase_test_counter, 2);
    const auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "done with prune"), 1);
    EXPECT_EQ(spam_files().size(), 12u);  // none is old enough
    EXPECT_FALSE(m.index.prune_running);
}

}  // namespace
}  // namespace qf
