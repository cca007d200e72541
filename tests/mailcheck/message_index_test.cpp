#include "mailcheck/message_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocale>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>

#include "core/message_id.h"
#include "core/user_notices.h"
#include "platform/utf8.h"
#include "spam_folder.h"

namespace qf {
namespace {

using test::read_file;
using test::write_file;

// The look-up as a plain search over the index text: the id at the start of a line (or of the
// text), followed by CR or by "qf_uniq".
bool reference_search(std::string_view text, std::string_view id) {
    for (size_t pos = text.find(id); pos != std::string_view::npos; pos = text.find(id, pos + 1)) {
        const std::string_view rest = text.substr(pos + id.size());
        if ((pos == 0 || text[pos - 1] == '\n') && (rest.starts_with("\r") || rest.starts_with(kUniqMarker)))
            return true;
    }
    return false;
}

// A local moment, whatever the machine's time zone.
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class EnglishLocale {
  public:
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(saved_); }

  private:
    QLocale saved_;
};

class MessageIndexTest : public test::SpamFolderTest {
  protected:
    std::string index_file() const { return spam_file("index2.txt"); }
    EnglishLocale english;
};

TEST_F(MessageIndexTest, RecordsAreWrittenByteForByte) {
    t.clock.set_now(local_time(2025, 6, 2, 15, 5));
    m.message.message_id = "a_bqf_uniq5";
    ASSERT_TRUE(append_clean_record(m));
    m.message.message_id = "c_dqf_uniq100000";
    m.account.mail_profile = "Work";
    m.message.message_from = "Grüße <x@example.com>";
    m.message.message_subject.assign(
        "two\r\nlines\0and\x1a"
        "end",
        18);
    ASSERT_TRUE(append_spam_record(m));
    t.clock.set_now(local_time(2025, 6, 3, 0, 7));
    m.message.message_subject = "";
    ASSERT_TRUE(append_spam_record(m));

    EXPECT_EQ(read_file(index_file()),
              "a_bqf_uniq5\r\n!not spam\r\n\r\n\r\n\r\n"
              "qfstartmsg\r\nc_dqf_uniq100000\r\nWork\r\nGr\xc3\xbc\xc3\x9f"
              "e <x@example.com>\r\n"
              "two  lines and end\r\nMon 6/2 3:05 PM \r\n"
              "qfstartmsg\r\nc_dqf_uniq100000\r\nWork\r\nGr\xc3\xbc\xc3\x9f"
              "e <x@example.com>\r\n"
              "\r\nTue 6/3 12:07 AM \r\n");
}

TEST_F(MessageIndexTest, ReceivedTimeUsesTheTwelveHourClock) {
    struct Case {
        int hour, minute;
        const char* text;
    };
    for (const Case& c : {Case{0, 0, "Sun 1/5 12:00 AM "}, Case{11, 59, "Sun 1/5 11:59 AM "},
                          Case{12, 0, "Sun 1/5 12:00 PM "}, Case{23, 9, "Sun 1/5 11:09 PM "}}) {
        EXPECT_EQ(received_time_text(local_time(2025, 1, 5, c.hour, c.minute)), c.text);
    }
    EXPECT_EQ(received_time_text(local_time(2024, 12, 31, 9, 30)), "Tue 12/31 9:30 AM ");
    // A text made once serves the rest of its minute only: not the next minute, nor another locale.
    const auto late = local_time(2025, 1, 5, 23, 9);
    EXPECT_EQ(received_time_text(late + std::chrono::seconds(59)), "Sun 1/5 11:09 PM ");
    EXPECT_EQ(received_time_text(late + std::chrono::seconds(60)), "Sun 1/5 11:10 PM ");
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const std::string german = received_time_text(late + std::chrono::seconds(61));
    QLocale::setDefault(before);
    EXPECT_EQ(german.rfind(QLocale(QLocale::German).dayName(7, QLocale::ShortFormat).toStdString(), 0), 0U)
        << german;
    EXPECT_EQ(received_time_text(late + std::chrono::seconds(62)), "Sun 1/5 11:10 PM ");
}

TEST_F(MessageIndexTest, SearchFindsWhatTheIndexHoldsAndNothingElse) {
    write_file(index_file(),
               "firstqf_uniq1\r\n!not spam\r\n\r\n\r\n\r\n"  // a clean record on the first line
               "qfstartmsg\r\nspam_idqf_uniq77\r\nHome\r\nfrom\r\nSubject line\r\nMon 6/2 3:05 PM \r\n"
               "bare.server.id\r\n!not spam\r\n\r\n\r\n\r\n"  // an older record: the cleaned id alone
               "abcdqf_uniq9\r\n!not spam\r\n\r\n\r\n\r\n");
    loadmessageindex(m);
    struct Case {
        std::string server_id;
        bool found;
    };
    for (const Case& c : {
             Case{"first", true}, Case{"spam_id", true},
             Case{"spam<id", true},  // cleaned to spam_id before the look-up
             Case{"bare.server.id", true}, Case{"bare.server", false},  // the first part of a bare id
             Case{"abcd", true}, Case{"abc", false},    // an id that is the first part of another id
             Case{"abcde", false}, Case{"bcd", false},  // not at the start of a line
             Case{"Subject line", false},               // the fields of a spam record are not ids
             Case{"Home", false},                       // nor is its account
             Case{"from", false},                       // nor its From
             Case{"ABCD", false},                       // exact case
             Case{"spam_idqf_uniq77", true},            // a whole line is found too
         }) {
        EXPECT_EQ(search_index(m, clean_server_id(c.server_id)), c.found) << c.server_id;
    }
    EXPECT_TRUE(logged("Already Looked at / Not Filtering: abcd"));
    EXPECT_FALSE(logged("Already Looked at / Not Filtering: abc"));
}

TEST(MessageIndexSetTest, AnswersAsThePlainSearchOnGeneratedIndexes) {
    const std::vector<std::string> pieces = {
        "abc", "abcqf_uniq1", "abqf_uniq12", "abc\r",         "qfstartmsg", "!not spam",
        "",    "a\rb",        "x\x01\xff",   "abcqf_uniq",    "qf_uniq5",   "abcqf_uniqdefqf_uniq7",
        "zz",  "abc def",     "\r",          "qf_uniqqf_uniq"};
    const std::vector<std::string> breaks = {"\r\n", "\n", "\r", "\r\n\r\n", ""};
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int parts = static_cast<int>(rng() % 12);
        for (int i = 0; i < parts; ++i) {
            text += pieces[rng() % pieces.size()];
            text += breaks[rng() % breaks.size()];
        }
        MessageIndexSet set;
        add_to_message_index(set, text);
        std::vector<std::string> queries = pieces;
        for (const auto& p : pieces) {
            for (size_t n = 0; n <= p.size(); ++n) queries.push_back(p.substr(0, n));
        }
        for (const auto& q : queries) {
            if (q.find('\n') != std::string::npos) continue;  // ids never hold a line break
            ASSERT_EQ(set.count(q) != 0, reference_search(text, q))
                << "index " << testing::PrintToString(text) << " id " << testing::PrintToString(q);
        }
    }
}

// Ids of up to 70 characters against lines longer than what the set keeps of a line: "qf_uniq" or
// a CR right at, just inside and just beyond the bytes that decide an answer.
TEST(MessageIndexSetTest, LongLinesAnswerAsThePlainSearchForEveryIdTheCheckCanAsk) {
    std::mt19937 rng(11);
    const auto filler = [&rng](size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += static_cast<char>('a' + rng() % 3);
        return out;
    };
    for (int round = 0; round < 200; ++round) {
        std::string text;
        std::vector<std::string> ids;
        for (int line = 0; line < 6; ++line) {
            const size_t head = 60 + rng() % 20;  // 60 to 79 bytes before the mark
            const std::string start = filler(head);
            const std::string mark = rng() % 2 ? std::string(kUniqMarker) : std::string("\r");
            text += start + mark + filler(rng() % 200) + (rng() % 2 ? "\r\n" : "\n");
            for (size_t n : {head - 1, head, head + 1}) ids.push_back(start.substr(0, n));
            ids.push_back(start + filler(1));
        }
        MessageIndexSet set;
        add_to_message_index(set, text);
        for (const auto& id : ids) {
            const bool expected = id.size() <= MessageIndexSet::kLongestId && reference_search(text, id);
            ASSERT_EQ(set.contains(id), expected)
                << "index " << testing::PrintToString(text) << " id " << testing::PrintToString(id);
        }
    }
}

// The From, Subject and account of a spam record are written as a sender or the user chose them;
// none of them may make a message look already seen, however it is put together.
TEST_F(MessageIndexTest, FieldsOfSpamRecordsAreNeverTakenForIds) {
    const std::string time = "Mon 6/2 3:05 PM ";
    struct Case {
        const char* name;
        std::string from, subject, account;
    };
    const Case cases[] = {
        {"ids as From and Subject", "victimA", "victimBqf_uniq12", "Home"},
        {"an id as the account", "x@example.test", "hi", "victimA"},
        {"the record marker", "qfstartmsg", "qfstartmsg", "Home"},
        {"the clean mark", "victimA", "!not spam", "Home"},
        {"line breaks that would start records", "a\r\nvictimA\r\n",
         "\r\nqfstartmsg\r\nvictimBqf_uniq1\r\nx\r\ny\r\nz\r\nw ", "Home"},
        {"empty fields", "", "", ""},
        {"a Subject ending in a blank", "victimA ", "victimBqf_uniq3 ", "Home "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = clean_record_text("before_idqf_uniq1") +
                                 spam_record_text("spam_idqf_uniq2", c.account, c.from, c.subject, time) +
                                 clean_record_text("after_idqf_uniq3");
        write_file(index_file(), text);
        loadmessageindex(m);
        EXPECT_FALSE(logged_starting("index2.txt holds")) << "records as the program writes them are whole";
        // The same records appended one by one, without reading the file.
        Main appended(t.services);
        appended.settings.spam_bin = dir.file("other");
        std::filesystem::create_directories(appended.settings.spam_bin);
        appended.message.message_id = "before_idqf_uniq1";
        ASSERT_TRUE(append_clean_record(appended));
        ASSERT_TRUE(append_index_records(
            appended, spam_record_text("spam_idqf_uniq2", c.account, c.from, c.subject, time)));
        appended.message.message_id = "after_idqf_uniq3";
        ASSERT_TRUE(append_clean_record(appended));
        std::filesystem::remove_all(appended.settings.spam_bin);

        for (Main* in : {&m, &appended}) {
            for (const char* id : {"before_id", "spam_id", "after_id"})
                EXPECT_TRUE(search_index(*in, id)) << id;
            for (const char* id : {"victimA", "victimB", "Home", "qfstartmsg", "x@example.test", "hi"})
                EXPECT_FALSE(search_index(*in, id)) << id;
        }
    }
}

// A record cut short (or damaged otherwise) is not read as a spam record: whatever follows it is
// still found, and no later record is read out of step.
TEST_F(MessageIndexTest, DamagedSpamRecordsHideNoIdThatFollows) {
    const std::string good_spam =
        spam_record_text("nextspamqf_uniq5", "Home", "victimA", "victimB", "Tue 6/3 1:00 AM ");
    const std::string good_clean = clean_record_text("nextcleanqf_uniq6");
    struct Case {
        const char* name;
        std::string damaged;
    };
    const Case cases[] = {
        {"cut after the id", "qfstartmsg\r\ncutqf_uniq1\r\n"},
        {"cut after the From", "qfstartmsg\r\ncutqf_uniq1\r\nHome\r\nsomeone\r\n"},
        {"no time", "qfstartmsg\r\ncutqf_uniq1\r\nHome\r\nsomeone\r\nsubject\r\n"},
        {"a CR inside a field",
         "qfstartmsg\r\ncutqf_uniq1\r\nHo\rme\r\nsomeone\r\nsubject\r\nMon 6/2 3:05 PM \r\n"},
        {"only the marker", "qfstartmsg\r\n"},
    };
    for (const Case& c : cases) {
        for (const bool clean_first : {true, false}) {
            SCOPED_TRACE(std::string(c.name) +
                         (clean_first ? ", then a clean record" : ", then a spam record"));
            write_file(index_file(),
                       c.damaged + (clean_first ? good_clean + good_spam : good_spam + good_clean));
            loadmessageindex(m);
            EXPECT_TRUE(search_index(m, "nextspam"));
            EXPECT_TRUE(search_index(m, "nextclean"));
            if (c.damaged.find("cutqf_uniq1") != std::string::npos) {
                EXPECT_TRUE(search_index(m, "cut"));
            }
            EXPECT_TRUE(logged(
                "index2.txt holds 1 damaged spam record(s) - the lines after their marker count as ids"));
            write_file(dir.file("log.txt"), "");
            EXPECT_FALSE(search_index(m, "victimA"));
            EXPECT_FALSE(search_index(m, "victimB"));
        }
    }
}

// A Subject that repeats "qf_uniq" until the message is just under the size the check fetches
// costs the set nothing: it keeps the same lines as for an ordinary Subject, loaded or appended.
TEST_F(MessageIndexTest, ACraftedSubjectAddsNothingToTheSet) {
    std::string crafted = "Cheap ";
    for (int i = 0; i < 27000; ++i) crafted += kUniqMarker;
    const std::string clean = clean_record_text("cleanqf_uniq1");
    const auto record = [](const std::string& subject) {
        return spam_record_text("spamqf_uniq2", "Home", "Spammer <spam@example.test>", subject,
                                "Mon 6/2 3:05 PM ");
    };
    write_file(index_file(), clean + record("Cheap"));
    loadmessageindex(m);
    const size_t ordinary = m.index.message_index.size();

    write_file(index_file(), clean + record(crafted));
    loadmessageindex(m);
    EXPECT_EQ(m.index.message_index.size(), ordinary);
    EXPECT_TRUE(search_index(m, "spam"));
    EXPECT_FALSE(search_index(m, "Cheap "));

    m.message.message_id = "laterqf_uniq3";
    m.message.message_from = "Spammer <spam@example.test>";
    m.message.message_subject = crafted;
    ASSERT_TRUE(append_spam_record(m));
    EXPECT_EQ(m.index.message_index.size(), ordinary + 1);
    EXPECT_TRUE(search_index(m, "later"));
}

TEST_F(MessageIndexTest, RecordsCountAtOnceWithoutReloading) {
    m.message.message_id = "newqf_uniq3";
    EXPECT_FALSE(search_index(m, "new"));
    ASSERT_TRUE(append_clean_record(m));
    EXPECT_TRUE(search_index(m, "new"));
    m.message.message_id = "otherqf_uniq4";
    ASSERT_TRUE(append_spam_record(m));
    EXPECT_TRUE(search_index(m, "other"));
    EXPECT_FALSE(search_index(m, "othe"));
}

TEST_F(MessageIndexTest, MissingOrEmptyFileKeepsWhatWasLoaded) {
    write_file(index_file(), "keptqf_uniq1\r\n!not spam\r\n\r\n\r\n\r\n");
    loadmessageindex(m);
    std::filesystem::remove(index_file());
    loadmessageindex(m);
    EXPECT_TRUE(search_index(m, "kept"));
    write_file(index_file(), "");
    loadmessageindex(m);
    EXPECT_TRUE(search_index(m, "kept"));
    write_file(index_file(), "otherqf_uniq1\r\n");
    loadmessageindex(m);
    EXPECT_FALSE(search_index(m, "kept"));
    EXPECT_TRUE(search_index(m, "other"));
}

TEST_F(MessageIndexTest, CtrlZIsRemovedAndTheFileRewritten) {
    write_file(index_file(),
               "oneqf_uniq1\r\n!not spam\r\n\r\n\r\n\r\n\x1atwoqf_uniq2\r\n!not\x1a spam\r\n\r\n\r\n\r\n");
    loadmessageindex(m);
    EXPECT_EQ(read_file(index_file()),
              "oneqf_uniq1\r\n!not spam\r\n\r\n\r\n\r\ntwoqf_uniq2\r\n!not spam\r\n\r\n\r\n\r\n\r\n");
    EXPECT_TRUE(search_index(m, "two"));
    const auto lines = log_lines();
    const std::vector<std::string> expected = {
        "loading message index", "Checking for bogus EOF in index2.txt",
        "EOF found in index2.txt - removing!", "Already Looked at / Not Filtering: two"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(spam_files(), std::vector<std::string>{"index2.txt"});  // no temporary file left
}

TEST_F(MessageIndexTest, DamagedIndexNeverHidesAWellFormedId) {
    // A record cut off in the middle, binary bytes, CR without LF, no final line break.
    using namespace std::string_literals;
    write_file(index_file(), "qfstartmsg\r\ncutqf_uniq1\r\nHo\r\n\xff\xfe\x00\x01garbage\r\n"s +
                                 "crqf_uniq2\rmoreqf_uniq3\r\nlastqf_uniq4");
    loadmessageindex(m);
    for (const char* id : {"cut", "cr", "last"}) EXPECT_TRUE(search_index(m, id)) << id;
    for (const char* id : {"more", "cu", "las", "garbage"}) EXPECT_FALSE(search_index(m, id)) << id;

    // The next record starts on a line of its own, behind the cut-off line.
    m.message.message_id = "nextqf_uniq5";
    ASSERT_TRUE(append_clean_record(m));
    EXPECT_TRUE(
        read_file(index_file()).ends_with("lastqf_uniq4\r\nnextqf_uniq5\r\n!not spam\r\n\r\n\r\n\r\n"));
    loadmessageindex(m);
    EXPECT_TRUE(search_index(m, "next"));
}

// A line far longer than any the program writes (a few MB over the cap) is read cut to the cap
// and logged; the records around it, and the record it belongs to, still count.
TEST_F(MessageIndexTest, AnOverlongLineIsReadCutAndLogged) {
    const std::string huge(kIndexLineCap + (3u << 20), 's');
    write_file(index_file(),
               "beforeqf_uniq1\r\n!not spam\r\n\r\n\r\n\r\n"
               "qfstartmsg\r\nspamqf_uniq2\r\nHome\r\nfrom@x.example\r\n" +
                   huge + "\r\nMon 6/1 3:05 PM \r\nafterqf_uniq3\r\n!not spam\r\n\r\n\r\n\r\n");
    loadmessageindex(m);
    for (const char* id : {"before", "after"}) EXPECT_TRUE(search_index(m, id)) << id;
    const SpamRecord* record = find_spam_record(m, "spam");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->subject, huge.substr(0, kIndexLineCap));
    EXPECT_TRUE(logged("index2.txt holds 1 damaged line(s) longer than " + std::to_string(kIndexLineCap) +
                       " bytes - read cut to that length"));
}

// A link planted in place of the index is not written through: the record is not written, the
// failure is logged, and the file the link names is unchanged.
TEST_F(MessageIndexTest, ALinkInPlaceOfTheIndexIsNotWrittenThrough) {
    const std::string outside = dir.file("outside.txt");
    const std::string original(1 << 20, 'o');
    write_file(outside, original);
    ASSERT_EQ(::symlink(outside.c_str(), index_file().c_str()), 0);
    m.message.message_id = "linkedqf_uniq1";
    EXPECT_FALSE(append_spam_record(m));
    EXPECT_FALSE(append_clean_record(m));
    EXPECT_EQ(read_file(outside), original);
    EXPECT_TRUE(logged_starting("Error - could not write to index2.txt: it is a symbolic link"));
}

// Nor is a link in place of the index read through: the bytes of whatever it names never become
// index records. It counts as a missing index (what was loaded before still counts), and the
// trimming leaves it alone; both say why.
TEST_F(MessageIndexTest, ALinkInPlaceOfTheIndexIsNotReadThrough) {
    write_file(index_file(), "keptqf_uniq1\r\n!not spam\r\n\r\n\r\n\r\n");
    loadmessageindex(m);
    ASSERT_TRUE(search_index(m, "kept"));
    const std::string outside = dir.file("outside.txt");
    write_file(outside, "secretqf_uniq2\r\n!not spam\r\n\r\n\r\n\r\n");
    std::filesystem::remove(index_file());
    ASSERT_EQ(::symlink(outside.c_str(), index_file().c_str()), 0);
    loadmessageindex(m);
    EXPECT_TRUE(search_index(m, "kept"));
    EXPECT_FALSE(search_index(m, "secret"));
    EXPECT_TRUE(
        logged("Error - could not read index2.txt: it is a symbolic link, which is not read through"));
    trim_message_index(m);
    EXPECT_TRUE(std::filesystem::is_symlink(index_file()));
}

TEST_F(MessageIndexTest, FailedWritesReportFailureAndLeaveNoPartRecord) {
    m.message.message_id = "lostqf_uniq1";
    m.settings.spam_bin = dir.file("missing");
    EXPECT_FALSE(append_clean_record(m));
    EXPECT_FALSE(append_spam_record(m));
    EXPECT_FALSE(search_index(m, "lost"));
    EXPECT_TRUE(logged_starting("Error - could not write to index2.txt: "));

    // A disk that fills up in the middle of the record.
    m.settings.spam_bin = spam;
    const std::string before = "oldqf_uniq1\r\n!not spam\r\n\r\n\r\n\r\n";
    write_file(index_file(), before);
    m.message.message_subject = std::string(9000, 's');
    {
        // Room for less than the record (its Subject is cut to kIndexSubjectBytes).
        test::FileSizeLimit full(before.size() + kIndexSubjectBytes / 2);
        EXPECT_FALSE(append_spam_record(m));
    }
    EXPECT_EQ(read_file(index_file()), before);
    EXPECT_FALSE(search_index(m, "lost"));
}

// Clean batches written while the check goes on: on disk in the order given, counted once they
// are on disk, and a batch that cannot be written is told as any failed write and counts nowhere.
TEST_F(MessageIndexTest, CleanBatchesWrittenAsideLandInOrderAndCountOnceOnDisk) {
    CleanRecordWriter writer(m);
    const std::string first = clean_record_text("aqf_uniq1") + clean_record_text("bqf_uniq2");
    const std::string second = clean_record_text("cqf_uniq3");
    writer.start(first);
    writer.start(second);  // waits for the first
    EXPECT_TRUE(search_index(m, "b"));
    EXPECT_TRUE(writer.finish());
    EXPECT_TRUE(search_index(m, "c"));
    EXPECT_EQ(read_file(index_file()), first + second);
    EXPECT_TRUE(writer.finish()) << "nothing in progress";

    m.settings.spam_bin = dir.file("missing");
    writer.start(clean_record_text("lostqf_uniq4"));
    EXPECT_FALSE(writer.finish());
    EXPECT_FALSE(search_index(m, "lost"));
    EXPECT_TRUE(logged_starting("Error - could not write to index2.txt: "));
}

std::string numbered_index(size_t clean_before, size_t spam, size_t clean_after) {
    std::string text;
    size_t n = 0;
    for (size_t i = 0; i < clean_before; ++i)
        text += clean_record_text("c" + std::to_string(n++) + "qf_uniq1");
    for (size_t i = 0; i < spam; ++i)
        text += spam_record_text("s" + std::to_string(n++) + "qf_uniq1", "acct", "from", "subj",
                                 "Mon 6/2 3:05 PM ");
    for (size_t i = 0; i < clean_after; ++i)
        text += clean_record_text("c" + std::to_string(n++) + "qf_uniq1");
    return text;
}

TEST_F(MessageIndexTest, TrimKeepsExactly75000LinesAndCutsLongerIndexesAtASpamRecord) {
    // 15000 clean records = 75000 lines: left alone.
    const std::string exact = numbered_index(15000, 0, 0);
    write_file(index_file(), exact);
    trim_message_index(m);
    EXPECT_EQ(read_file(index_file()), exact);
    EXPECT_TRUE(logged("index2.txt 75000 lines long"));

    // 3001 clean records, 6000 spam records, 6001 clean ones: 15005 + 36000 + 30005 lines. The last
    // 60000 lines begin one line into spam record 1000, so the index is cut at spam record 1001.
    const std::string text = numbered_index(3001, 6000, 6001);
    ASSERT_EQ(count_index_lines(text), 81010u);
    write_file(index_file(), text);
    trim_message_index(m);
    const std::string trimmed = read_file(index_file());
    EXPECT_TRUE(logged("index2.txt 81010 lines long"));
    EXPECT_TRUE(logged("index2.txt over 75000 lines long - pruning to 60000"));
    EXPECT_EQ(count_index_lines(trimmed), 59999u);
    EXPECT_TRUE(text.ends_with(trimmed));
    EXPECT_TRUE(
        trimmed.starts_with(spam_record_text("s4002qf_uniq1", "acct", "from", "subj", "Mon 6/2 3:05 PM ")));
    EXPECT_TRUE(trimmed.ends_with(clean_record_text("c15001qf_uniq1")));
    EXPECT_EQ(spam_files(), std::vector<std::string>{"index2.txt"});
}

// An index2.txt of `size` bytes holding `head` at its start and `tail` at its end, and a hole (no
// disk) between them: a file far over the total cap that costs the test no disk. The tail starts
// on a line of its own.
void write_sparse_index(const std::string& path, uint64_t size, const std::string& head,
                        const std::string& tail) {
    const std::string end = "\r\n" + tail;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, end.data(), end.size(), static_cast<off_t>(size - end.size())),
              static_cast<ssize_t>(end.size()));
    ::close(fd);
}

struct FileState {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    std::string head, tail;
    bool operator==(const FileState&) const = default;
};

FileState state_of(const std::string& path, size_t ends) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    FileState f{
        static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec, {}, {}};
    const int fd = ::open(path.c_str(), O_RDONLY);
    f.head.resize(ends);
    f.tail.resize(ends);
    EXPECT_EQ(::pread(fd, f.head.data(), ends, 0), static_cast<ssize_t>(ends));
    EXPECT_EQ(::pread(fd, f.tail.data(), ends, static_cast<off_t>(f.size - ends)),
              static_cast<ssize_t>(ends));
    ::close(fd);
    return f;
}

// An index over the total cap (damage: the program never writes one) is read as far as its newest
// records within the cap, from a whole record on; that is logged, and the file stays as it was,
// whatever reads it: the check's load (also when it finds a Ctrl-Z to remove) and start-up's cut
// when the newest records are not over 75000 lines. With more lines than that among them, the cut
// is the one the whole file would get: its last 60000 lines, from a spam record.
TEST_F(MessageIndexTest, AnIndexOverTheTotalCapIsReadFromItsNewestRecordsAndKept) {
    // Far before the cap: records that the read leaves out.
    const std::string head = clean_record_text("oldqf_uniq1") +
                             spam_record_text("oldspamqf_uniq2", "acct", "from", "subj", "Mon 6/2 3:05 PM ");
    const std::string damage_line = "index2.txt is larger than " + std::to_string(kIndexFileCap) +
                                    " bytes - damaged; only its newest records, in its last " +
                                    std::to_string(kIndexFileCap) + " bytes, are read";
    struct Case {
        const char* name;
        std::string tail;
        bool trimmed;
    };
    // The last record of the hole's line is cut through: its rest is no record, and is skipped.
    const std::string cut_record = "\r\nfromqf_uniq9\r\nSubject\r\nMon 6/2 3:05 PM \r\n";
    const Case cases[] = {
        {"a few records", cut_record + numbered_index(1, 2, 1), false},
        {"a Ctrl-Z among them", cut_record + numbered_index(1, 1, 0) + "\x1a" + numbered_index(0, 0, 1),
         false},
        {"more than 75000 lines", numbered_index(3001, 6000, 6001), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t size = kIndexFileCap + (8u << 20);
        write_sparse_index(index_file(), size, head, c.tail);
        const FileState before = state_of(index_file(), 4096);

        m.index.message_index = {};
        m.notices = {};
        std::vector<std::string> told;
        m.notices.to_stderr = [&told](const std::string& text) { told.push_back(text); };
        loadmessageindex(m);
        EXPECT_TRUE(logged(damage_line));
        // The user is told without the log what the list lacks and where it is.
        EXPECT_EQ(told, std::vector<std::string>{
                            index_read_in_part_notice(index_file(), kIndexFileCap, true)});
        EXPECT_EQ(state_of(index_file(), 4096), before);
        for (const char* id : {"old", "oldspam", "from"}) EXPECT_FALSE(search_index(m, id)) << id;
        EXPECT_TRUE(search_index(m, "c0") || search_index(m, "c4")) << "the newest records count";
        EXPECT_FALSE(logged_starting("index2.txt holds")) << "every record read is whole";

        trim_message_index(m);
        if (!c.trimmed) {
            EXPECT_EQ(state_of(index_file(), 4096), before);
            EXPECT_TRUE(logged("index2.txt is left as it is; only its newest records count"));
            continue;
        }
        EXPECT_TRUE(logged("index2.txt is rewritten with the newest 60000 lines of its last " +
                           std::to_string(kIndexFileCap) + " bytes; its older records are taken away"));
        EXPECT_EQ(told.back(), index_read_in_part_notice(index_file(), kIndexFileCap, false));
        const std::string trimmed = read_file(index_file());
        EXPECT_EQ(count_index_lines(trimmed), 59999u);
        EXPECT_TRUE(c.tail.ends_with(trimmed));
        EXPECT_TRUE(trimmed.starts_with(
            spam_record_text("s4002qf_uniq1", "acct", "from", "subj", "Mon 6/2 3:05 PM ")));
    }
    EXPECT_TRUE(logged("EOF found in index2.txt - not removed from the file, which was read only in part"));
    EXPECT_FALSE(logged("EOF found in index2.txt - removing!"));
}

// Every field is cut to its bound when the record is written, never inside a character, and
// never made longer: text of one-, two-, three- and four-byte characters, the cut falling on each
// byte of a character.
TEST(IndexRecordFieldTest, LongFieldsAreCutAtACharacterBoundary) {
    const struct {
        const char* name;
        std::string text;
        size_t cap;
        std::string kept;
    } cases[] = {
        {"short text stays", "Hello", 10, "Hello"},
        {"ASCII at the byte count", std::string(700, 'a'), 640, std::string(640, 'a')},
        {"cut after a two-byte character", "a\xc3\xa9\xc3\xa9", 3, "a\xc3\xa9"},
        {"cut inside a two-byte character", "\xc3\xa9\xc3\xa9", 3, "\xc3\xa9"},
        {"cut after the first byte of three", "ab\xe6\xbc\xa2", 3, "ab"},
        {"cut after the second byte of three", "ab\xe6\xbc\xa2", 4, "ab"},
        {"cut inside a four-byte character", "a\xf0\x9f\x98\x80z", 4, "a"},
        {"line breaks become blanks first", "a\r\nb\xc3\xa9", 4, "a  b"},
        {"stray continuation bytes are cut by count", std::string(8, '\x80'), 5, std::string(5, '\x80')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(record_field(c.text, c.cap), c.kept);
    }
}

// The largest index the start-up leaves as it is: 75000 lines of spam records whose From, Subject
// and account are far longer than the bounds (long non-Latin subjects), cut when they were
// written. It is read whole within the read cap: its oldest record counts, nothing is logged as
// damage, and the start-up's cut leaves it alone.
TEST_F(MessageIndexTest, TheLargestIndexTheStartUpLeavesIsReadWhole) {
    std::string wide;  // three bytes a character
    for (int i = 0; i < 2000; ++i) wide += "\xe6\xbc\xa2";
    const std::string received = "Wed 12/30 12:59 PM ";
    // Ids as long as the check makes them: a server id of the longest kept, and the longest number.
    const auto id = [](size_t i) {
        const std::string start = "s" + std::to_string(i) + "x";
        return start + std::string(MessageIndexSet::kLongestId - start.size(), 'x') + "qf_uniq100000";
    };
    ASSERT_TRUE(is_archive_id(id(12345)));
    const std::string longest = spam_record_text(id(0), wide, wide, wide, received);
    EXPECT_LE(longest.size(), kMaxSpamRecordBytes);
    const std::string cut_fields = "\r\n" + std::string(utf8_prefix(wide, kIndexAccountBytes)) + "\r\n" +
                                   std::string(utf8_prefix(wide, kIndexFromBytes)) + "\r\n" +
                                   std::string(utf8_prefix(wide, kIndexSubjectBytes)) + "\r\n";
    EXPECT_NE(longest.find(cut_fields), std::string::npos);
    EXPECT_GT(utf8_prefix(wide, kIndexSubjectBytes).size(), kIndexSubjectBytes - 3);

    std::string index;
    const size_t records = kIndexTrimAbove / kIndexLinesPerSpamRecord;
    index.reserve(records * longest.size());
    for (size_t i = 0; i < records; ++i) index += spam_record_text(id(i), wide, wide, wide, received);
    ASSERT_EQ(count_index_lines(index), kIndexTrimAbove);
    ASSERT_LE(index.size(), kIndexFileCap);
    write_file(index_file(), index);

    m.index.message_index = {};
    loadmessageindex(m);
    EXPECT_TRUE(search_index(m, std::string(server_id_of(id(0))))) << "the oldest record is read";
    EXPECT_TRUE(search_index(m, std::string(server_id_of(id(records - 1)))));
    EXPECT_FALSE(logged_starting("index2.txt is larger than"));
    size_t spam = 0;
    for_each_spam_record(index, [&](SpamRecord&&) { ++spam; });
    EXPECT_EQ(spam, records);

    trim_message_index(m);
    EXPECT_EQ(read_file(index_file()), index) << "75000 lines are left as they are";
}

// An index read for a rewrite with its fields cut: of every spam record whole as the index's
// readers take it, an account, From or Subject longer than its bound is cut to it at a character
// boundary; every other byte stays, and the text reads as the same records and ids.
TEST(IndexFieldsCutTest, OnlyOverlongFieldsOfWholeSpamRecordsAreCut) {
    test::TempDir dir;
    const std::string path = dir.file("index2.txt");
    std::string wide;  // two bytes a letter, so that a bound falls inside one
    while (wide.size() < 1100) wide += "\xc3\xa9";
    const std::string account(200, 'a'), from = "f" + wide.substr(0, 401), subject = "s" + wide;
    const std::string time = "Mon 6/2 10:00 AM ";
    const std::string cut_account = account.substr(0, kIndexAccountBytes);
    const std::string cut_from = std::string(utf8_prefix(from, kIndexFromBytes));
    const std::string cut_subject = std::string(utf8_prefix(subject, kIndexSubjectBytes));
    ASSERT_EQ(cut_from.size(), kIndexFromBytes - 1);
    const auto record = [](const std::string& end, std::initializer_list<std::string> lines) {
        std::string text = "qfstartmsg" + end;
        for (const std::string& line : lines) text += line + end;
        return text;
    };
    const std::string whole_short = record("\r\n", {"bqf_uniq2", "Home", std::string("f\0r", 3), "s", time});
    const struct {
        const char* name;
        std::string text;
        std::string cut;
    } cases[] = {
        {"long fields are cut", record("\r\n", {"aqf_uniq1", account, from, subject, time}),
         record("\r\n", {"aqf_uniq1", cut_account, cut_from, cut_subject, time})},
        {"fields within their bounds stay as they are", whole_short, whole_short},
        {"LF alone ends a line", record("\n", {"aqf_uniq1", "Home", from, subject, time}),
         record("\n", {"aqf_uniq1", "Home", cut_from, cut_subject, time})},
        {"the last line without its line end",
         whole_short + "qfstartmsg\r\naqf_uniq1\r\nHome\r\nf\r\n" + subject + "\r\n" + time,
         whole_short + "qfstartmsg\r\naqf_uniq1\r\nHome\r\nf\r\n" + cut_subject + "\r\n" + time},
        {"a damaged record stays, the whole one after its marker is cut",
         "qfstartmsg\r\ncqf_uniq3\r\n" + subject + "\r\n" +
             record("\r\n", {"aqf_uniq1", "Home", "f", subject, time}),
         "qfstartmsg\r\ncqf_uniq3\r\n" + subject + "\r\n" +
             record("\r\n", {"aqf_uniq1", "Home", "f", cut_subject, time})},
        {"a record cut short stays", "qfstartmsg\r\naqf_uniq1\r\nHome\r\n" + from + "\r\n" + subject,
         "qfstartmsg\r\naqf_uniq1\r\nHome\r\n" + from + "\r\n" + subject},
        {"a received time without its blank makes no whole record",
         record("\r\n", {"aqf_uniq1", "Home", from, subject, "Mon 6/2 10:00 AM"}),
         record("\r\n", {"aqf_uniq1", "Home", from, subject, "Mon 6/2 10:00 AM"})},
        {"a From that reads as a marker is a field",
         record("\r\n", {"aqf_uniq1", "Home", "qfstartmsg", subject, time}),
         record("\r\n", {"aqf_uniq1", "Home", "qfstartmsg", cut_subject, time})},
        {"clean records and other lines stay",
         clean_record_text("dqf_uniq4") + subject + "\r\n\r\n" + clean_record_text("eqf_uniq5"),
         clean_record_text("dqf_uniq4") + subject + "\r\n\r\n" + clean_record_text("eqf_uniq5")},
        {"an id and a received time over their bounds stay",
         record("\r\n", {account + "qf_uniq1", "Home", "f", "s", time + account + " "}),
         record("\r\n", {account + "qf_uniq1", "Home", "f", "s", time + account + " "})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.text);
        std::string text, error;
        ASSERT_EQ(read_index_with_fields_cut(path, text, error), FieldsCut::fits) << error;
        EXPECT_EQ(text, c.cut);
        std::vector<std::string> ids, cut_ids;
        for_each_id_line(c.text, [&](std::string_view line) { ids.emplace_back(line); });
        for_each_id_line(text, [&](std::string_view line) { cut_ids.emplace_back(line); });
        EXPECT_EQ(cut_ids, ids);
    }
}

// What is not read for a rewrite: a line over the line cap (it could not be kept as it is), a file
// larger than such a read takes, one whose text would still pass the read cap, and one that is not
// there.
TEST(IndexFieldsCutTest, WhatCannotBeReadWholeWithinTheCapsIsLeft) {
    test::TempDir dir;
    const std::string path = dir.file("index2.txt");
    std::string clean;
    while (clean.size() <= kIndexFileCap)
        clean += clean_record_text("cqf_uniq" + std::to_string(clean.size() % 100000));
    const struct {
        const char* name;
        std::function<void()> make;
        FieldsCut result;
    } cases[] = {
        {"a line over the line cap",
         [&] {
             write_file(path, clean_record_text("aqf_uniq1") + std::string(kIndexLineCap + 1, 'x') + "\r\n");
         },
         FieldsCut::does_not_fit},
        {"larger than a rewrite reads",
         [&] {
             write_file(path, clean_record_text("aqf_uniq1"));
             ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kIndexRewriteCap + 1)), 0);
         },
         FieldsCut::does_not_fit},
        {"records that pass the read cap as they are", [&] { write_file(path, clean); },
         FieldsCut::does_not_fit},
        {"the same within the cap", [&] { write_file(path, clean.substr(0, kIndexFileCap - 200)); },
         FieldsCut::fits},
        {"no file", [&] { std::filesystem::remove(path); }, FieldsCut::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        std::string text = "left", error;
        EXPECT_EQ(read_index_with_fields_cut(path, text, error), c.result);
        if (c.result != FieldsCut::fits) {
            EXPECT_EQ(text, "");
        }
    }
}

// Where a record starts when a read begins inside the index: behind what is left of the record
// the read began in.
TEST(FirstRecordStartTest, SkipsWhatIsLeftOfACutRecord) {
    const std::string spam = spam_record_text("sqf_uniq1", "acct", "from", "subj", "Mon 6/2 3:05 PM ");
    const std::string clean = clean_record_text("cqf_uniq2");
    const struct {
        std::string left;  // what is left of a record
        std::string records;
    } cases[] = {
        {"", spam + clean},
        {"", clean + spam},
        {"from\r\nsubj\r\nMon 6/2 3:05 PM \r\n", clean},
        {"\r\n\r\n", spam},
        {"!not spam\r\n\r\n\r\n\r\n", spam},
        {"no record\r\nat all", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(first_record_start(c.left + c.records), c.left.size()) << c.left;
}

TEST(IndexTrimOffsetTest, CutsOnlyAtRecordStarts) {
    // No spam record among the kept lines: the cut is at the first whole clean record.
    const std::string clean_only = numbered_index(20, 0, 0);  // 100 lines
    EXPECT_EQ(index_trim_offset(clean_only, 33), clean_only.find("c14qf_uniq1"));
    // Spam records are always taken whole, also after a stray blank line.
    const std::string mixed =
        numbered_index(0, 3, 0) + "\r\n" + numbered_index(0, 0, 2) + numbered_index(0, 2, 0);
    const std::string kept = mixed.substr(index_trim_offset(mixed, 21));
    EXPECT_TRUE(kept.starts_with("qfstartmsg\r\n")) << kept;
    EXPECT_EQ(count_index_lines(kept), 12u);
    EXPECT_EQ(index_trim_offset(mixed, 1000), 0u);
}

// A write that a kill ended part way leaves a proper start of a record at the end of the index,
// cut anywhere: every such start is taken away, back to the end of the record before it, and no
// byte of a whole record goes with it.
TEST(IndexWholeLengthTest, ARecordCutOffAnywhereIsTakenAwayWhole) {
    const std::string before[] = {
        "",
        clean_record_text("aqf_uniq1") +
            spam_record_text("bqf_uniq2", "Home", "From", "Subject", "Mon 6/2 3:05 PM "),
        spam_record_text("bqf_uniq2", "Home", "From", "Subject", "Mon 6/2 3:05 PM ") +
            clean_record_text("aqf_uniq1"),
    };
    const std::string records[] = {
        spam_record_text("uid3qf_uniq77", "Home", "Spammer <spam@example.test>", "Cheap",
                         "Tue 6/3 11:52 AM "),
        clean_record_text("uid4qf_uniq80123"),
    };
    for (const std::string& whole : before) {
        for (const std::string& record : records) {
            for (size_t cut = 0; cut <= record.size(); ++cut) {
                const std::string text = whole + record.substr(0, cut);
                SCOPED_TRACE(::testing::PrintToString(text));
                const size_t kept = index_whole_length(text);
                EXPECT_EQ(kept, cut == record.size() ? text.size() : whole.size());
                EXPECT_EQ(index_whole_length(std::string_view(text).substr(0, kept)), kept);
            }
        }
    }
}

// What the program or an older version leaves at the end of a whole index is no cut-off record.
TEST(IndexWholeLengthTest, WholeEndingsAreKept) {
    const std::string spam = spam_record_text("bqf_uniq2", "Home", "From", "Subject", "Mon 6/2 3:05 PM ");
    const std::string clean = clean_record_text("aqf_uniq1");
    const std::string cases[] = {
        "",
        spam,
        clean,
        spam + "\r\n",   // the line break added when Ctrl-Z characters were removed
        clean + "\x1a",  // a Ctrl-Z after the last record
        spam + "\r\n\x1a\x1a",
        clean + "baresrvid\r\n",  // an id of an older index, alone on its line
        clean + "bare\r\nid\r\n",
        // A record cut off by an earlier damage, with records after it.
        "qfstartmsg\r\ncutqf_uniq1\r\nHo\r\n" + clean + spam,
        // An older index converted: its clean records are spam records with "!not spam" for the account.
        "qfstartmsg\r\noldqf_uniq1\r\n!not spam\r\n\r\n\r\n\r\n",
        // A Subject that reads like the marker is a field of a whole record.
        clean + spam_record_text("cqf_uniq3", "Home", "From", "qfstartmsg", "Mon 6/2 3:05 PM "),
        clean + spam_record_text("cqf_uniq3", "Home", "From", "dqf_uniq4", "Mon 6/2 3:05 PM "),
        // A clean record of fewer lines, as older versions may have left.
        "shortqf_uniq1\r\n!not spam\r\n\r\n" + spam,
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(index_whole_length(text), text.size());
    }
}

// A record cut off after one damaged before it (left alone then, as one in the middle) takes that
// one along: the index still ends in a whole record.
TEST(IndexWholeLengthTest, WhatIsLeftEndsInAWholeRecord) {
    const std::string whole = clean_record_text("aqf_uniq1");
    const std::string damaged = "qfstartmsg\r\n";
    const std::string cut_off = "qfstartmsg\r\nidqf_uniq2\r\nHome\r\nFrom\r\nSubject\r\nMon 6/2 3:0";
    EXPECT_EQ(index_whole_length(whole + damaged + cut_off), whole.size());
    EXPECT_EQ(index_whole_length(whole + damaged + damaged + damaged + cut_off), whole.size());
    // A clean record of fewer lines with the start of another one behind it.
    EXPECT_EQ(index_whole_length(whole + "shortqf_uniq1\r\n!not spam\r\n\r\nqfstartmsg"), whole.size());
}

// At start-up a cut-off record is taken away in one step and logged; an index that ends whole is
// not touched, and neither is one that could not be read as it is on disk.
TEST_F(MessageIndexTest, StartUpTakesACutOffRecordAwayInOneStep) {
    const std::string whole = clean_record_text("aqf_uniq1") +
                              spam_record_text("bqf_uniq2", "Home", "From", "Subject", "Mon 6/2 3:05 PM ");
    const std::string cut_off = "qfstartmsg\r\nuid3qf_uniq77\r\nHome\r\nSpammer\r\nCheap\r\nTue 6";
    write_file(index_file(), whole + cut_off);
    struct stat st {};
    ASSERT_EQ(::stat(index_file().c_str(), &st), 0);
    trim_message_index(m);
    EXPECT_EQ(read_file(index_file()), whole);
    EXPECT_TRUE(
        logged("index2.txt ends in a record cut off by an interrupted write - taking away its last " +
               std::to_string(cut_off.size()) +
               " byte(s), back to its last whole record; the next check looks at that message again"));
    EXPECT_TRUE(logged("index2.txt 11 lines long"));
    struct stat after {};
    ASSERT_EQ(::stat(index_file().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, st.st_ino) << "replaced, not written over";
    EXPECT_EQ(spam_files(), std::vector<std::string>{"index2.txt"});
    loadmessageindex(m);
    EXPECT_FALSE(search_index(m, "uid3"));
    EXPECT_TRUE(search_index(m, "b"));
    EXPECT_FALSE(logged_starting("index2.txt holds"));

    // Whole: left as it is.
    write_file(dir.file("log.txt"), "");
    ASSERT_EQ(::stat(index_file().c_str(), &st), 0);
    trim_message_index(m);
    ASSERT_EQ(::stat(index_file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, st.st_ino);
    EXPECT_FALSE(logged_starting("index2.txt ends in"));

    // A line over the read's cap: what was read does not end where the file does.
    const std::string long_line =
        whole + std::string(kIndexLineCap + 10, 'x') + "\r\n" + clean_record_text("cqf_uniq3") + "dqf_un";
    write_file(index_file(), long_line);
    trim_message_index(m);
    EXPECT_EQ(read_file(index_file()), long_line);
    EXPECT_FALSE(logged_starting("index2.txt ends in"));
}

// A cut-off record is taken away before the lines are counted: an index of 75000 lines and the
// start of one more record is not trimmed.
TEST_F(MessageIndexTest, ACutOffRecordIsTakenAwayBeforeTheLinesAreCounted) {
    const std::string exact = numbered_index(15000, 0, 0);
    write_file(index_file(), exact + "qfstartmsg\r\nsomeqf_uniq1\r\n");
    trim_message_index(m);
    EXPECT_EQ(read_file(index_file()), exact);
    EXPECT_TRUE(logged("index2.txt 75000 lines long"));
    EXPECT_FALSE(logged_starting("index2.txt over 75000"));
}

// Records cut off inside the index by a kill, with the records of later checks behind them.
namespace cut_off {

const std::string kBefore = clean_record_text("aqf_uniq1") +
                            spam_record_text("bqf_uniq2", "Home", "From", "Subject", "Mon 6/2 3:05 PM ");
const std::string kAfter = spam_record_text("yqf_uniq8", "Home", "From", "Later", "Mon 6/2 3:07 PM ") +
                           clean_record_text("zqf_uniq9");
const std::string kSpam =
    spam_record_text("uid3qf_uniq77", "Home", "Spammer <spam@example.test>", "Cheap", "Tue 6/3 11:52 AM ");
const std::string kClean = clean_record_text("uid4qf_uniq5");

// The records that come behind one cut off; the last two end their From or Subject with a blank, so
// that the marker and lines of one cut off right after its marker or id line read like a whole
// record with them.
const std::string kSpamBehind =
    spam_record_text("uid5qf_uniq12", "Home", "Spammer <x@example.test>", "Offer", "Tue 6/3 11:55 AM ");
const std::string kCleanBehind = clean_record_text("uid6qf_uniq3");
const std::string kSubjectBlank =
    spam_record_text("uid7qf_uniq4", "Home", "Spammer <x@example.test>", "Offer ", "Tue 6/3 11:55 AM ");
const std::string kFromBlank =
    spam_record_text("uid8qf_uniq6", "Home", "Spammer ", "Offer", "Tue 6/3 11:55 AM ");

// Where a cut falls in a record: its line (0 the first) and the byte in it (0 its start).
struct Place {
    size_t line = 0, at = 0, length = 0;  // length: of the line without CR LF
};
Place place_of(const std::string& record, size_t cut) {
    Place p;
    size_t start = 0;
    for (;;) {
        const size_t end = record.find("\r\n", start);
        if (cut < end + 2) {
            p.at = cut - start;
            p.length = end - start;
            return p;
        }
        start = end + 2;
        ++p.line;
    }
}

std::vector<std::string> spam_ids_of(const std::string& text) {
    std::vector<std::string> ids;
    for_each_spam_record(text, [&ids](SpamRecord&& r) { ids.push_back(r.message_id); });
    return ids;
}

}  // namespace cut_off

// What a later write left behind a record cut off: the program's appends first end the cut line with
// CR LF of their own; a record written right onto the cut line is told as well.
std::string written_behind(const std::string& part, const std::string& behind, bool line_break) {
    return part + (line_break && !part.ends_with('\n') ? "\r\n" : "") + behind;
}

// A spam record cut anywhere, with each kind of record written behind it. It is taken away, up to
// where the record behind it starts: the records behind it are whole again, and its id is no longer
// looked at. Shapes that cannot be told from records of older indexes, or from a whole record, and
// shapes in which its id no longer answers anyway, are left as they are.
TEST(IndexWithoutCutOffRecordsTest, ASpamRecordCutOffAnywhereGoesAndTheRecordsBehindItStay) {
    using namespace cut_off;
    for (const bool line_break : {true, false}) {
        for (const std::string& behind : {kSpamBehind, kCleanBehind, kSubjectBlank, kFromBlank}) {
            const bool clean_behind = behind == kCleanBehind;
            for (size_t cut = 1; cut < kSpam.size(); ++cut) {
                const std::string part = kSpam.substr(0, cut);
                const std::string damaged = written_behind(part, behind, line_break);
                const std::string text = kBefore + damaged + kAfter;
                SCOPED_TRACE(::testing::PrintToString(damaged));
                const Place p = place_of(kSpam, cut);
                const std::string left = kSpam.substr(cut - p.at, p.at);  // of the line cut
                std::string expected = kBefore + behind + kAfter;
                // Cut in its received time right after a blank: a whole record, which the check
                // deletes again as any other.
                const bool reads_whole = p.line == 5 && p.at <= p.length && left.ends_with(' ') && line_break;
                // Cut between its last CR and LF: whole but for the CR its line then got twice.
                const bool mended = p.line == 5 && p.at > p.length && line_break;
                if (reads_whole) {
                    expected = text;
                } else if (mended) {
                    expected = kBefore + kSpam + behind + kAfter;
                } else if (clean_behind && line_break) {
                    // A marker alone before a clean record: an older index converted.
                    if (p.line == 0 ? p.at == p.length : p.line == 1 && p.at == 0) expected = text;
                } else if (clean_behind) {
                    if (p.line == 0 && p.at <= p.length) {
                        expected = text;  // a clean record whose id starts with part of a marker
                    } else if (p.line == 1 && p.at == 0) {
                        expected = text;
                    } else if (p.line == 1 && p.at <= p.length) {
                        // The two ids ran into one: only when it holds the cut id whole enough to
                        // be looked at, both go.
                        expected = left.find(kUniqMarker) != std::string::npos ? kBefore + kAfter : text;
                    } else if (p.line >= 2 && p.at > 0 && p.at <= p.length) {
                        expected = kBefore + left + behind + kAfter;  // kept as the clean record it reads as
                    }
                }
                const CutOffRecords kept = index_without_cut_off_records(text);
                EXPECT_EQ(kept.text, expected);
                EXPECT_EQ(kept.records, expected == text || mended ? 0U : 1U);
                EXPECT_EQ(kept.mended, mended ? 1U : 0U);
                MessageIndexSet ids;
                add_index_records(ids, kept.text);
                if (!reads_whole && !mended) {
                    EXPECT_FALSE(ids.contains("uid3")) << "the cut record's id still answers";
                }
                const CutOffRecords again = index_without_cut_off_records(kept.text);
                EXPECT_EQ(again.records + again.mended, 0U);
                if (!clean_behind) {
                    std::vector<std::string> spam = {"bqf_uniq2", spam_ids_of(behind)[0], "yqf_uniq8"};
                    if (reads_whole || mended) spam.insert(spam.begin() + 1, "uid3qf_uniq77");
                    EXPECT_EQ(spam_ids_of(kept.text), spam);
                }
            }
        }
    }
}

// A clean record cut anywhere, with a spam record or a clean record behind it, goes the same way.
// Only an id cut short stays, which no longer answers for its message (or, with a clean record's
// id written onto it, reads as that record); and one cut in its last line break is mended.
TEST(IndexWithoutCutOffRecordsTest, ACleanRecordCutOffAnywhereGoesAndTheRecordsBehindItStay) {
    using namespace cut_off;
    for (const bool line_break : {true, false}) {
        for (const std::string& behind : {kSpamBehind, kCleanBehind}) {
            for (size_t cut = 1; cut < kClean.size(); ++cut) {
                const std::string damaged = written_behind(kClean.substr(0, cut), behind, line_break);
                const std::string text = kBefore + damaged + kAfter;
                SCOPED_TRACE(::testing::PrintToString(damaged));
                const Place p = place_of(kClean, cut);
                const bool id_cut = p.line == 0 && (line_break ? p.at < p.length
                                                               : behind == kCleanBehind && p.at <= p.length);
                const bool mended = line_break && cut == kClean.size() - 1;
                std::string expected =
                    id_cut ? text : (mended ? kBefore + kClean : kBefore) + behind + kAfter;
                if (!line_break && behind == kCleanBehind && p.line == 1 && p.at > 0 && p.at <= p.length) {
                    // "!not spam" cut with a clean record's id written onto it: read as that record.
                    expected = kBefore + kClean.substr(cut - p.at, p.at) + behind + kAfter;
                }
                const CutOffRecords kept = index_without_cut_off_records(text);
                EXPECT_EQ(kept.text, expected);
                EXPECT_EQ(kept.records, id_cut || mended ? 0U : 1U);
                EXPECT_EQ(kept.mended, mended ? 1U : 0U);
            }
        }
    }
}

// Two or three records cut off in a row (a kill in the first write of each check after one), with
// lines run on; and a clean record that ran on from the cut id of a spam record goes with it.
TEST(IndexWithoutCutOffRecordsTest, RecordsCutOffInARowAllGo) {
    using namespace cut_off;
    const std::string spam = kSpam.substr(0, 40);         // inside the From
    const std::string other = kSpamBehind.substr(0, 30);  // inside the account
    const std::string clean = kClean.substr(0, 18);       // inside "!not spam"
    EXPECT_EQ(index_without_cut_off_records(kBefore + spam + other + kSpamBehind + kAfter).text,
              kBefore + kSpamBehind + kAfter);
    EXPECT_EQ(index_without_cut_off_records(kBefore + spam + clean + other + kSpamBehind + kAfter).text,
              kBefore + kSpamBehind + kAfter);
    const CutOffRecords kept = index_without_cut_off_records(kBefore + spam + kSpamBehind + other + kAfter);
    EXPECT_EQ(kept.text, kBefore + kSpamBehind + kAfter);
    EXPECT_EQ(kept.records, 2U);
    // As the program's appends leave them, each cut line ended by one of their own.
    EXPECT_EQ(index_without_cut_off_records(kBefore + spam + "\r\n" + clean + "\r\n" + other + "\r\n" +
                                            kCleanBehind + kAfter)
                  .text,
              kBefore + kCleanBehind + kAfter);
    EXPECT_EQ(index_without_cut_off_records(kBefore + kSpam.substr(0, 13) + "\r\n" + kSpam.substr(0, 26) +
                                            "\r\n" + kSpamBehind)
                  .text,
              kBefore + kSpamBehind);
    // The id of a spam record cut in its number, run on into the next clean record's id.
    EXPECT_EQ(index_without_cut_off_records(kBefore + kSpam.substr(0, 24) + kCleanBehind + kSpamBehind).text,
              kBefore + kSpamBehind);
}

// What whole records and older indexes hold is no record cut off, and stays byte for byte.
TEST(IndexWithoutCutOffRecordsTest, WholeRecordsAndOlderShapesStay) {
    using namespace cut_off;
    const std::string converted = "qfstartmsg\r\noldqf_uniq1\r\n!not spam\r\n\r\n\r\n\r\n";
    const std::string cases[] = {
        kBefore + kAfter,
        kBefore + converted + kSpamBehind + converted + kCleanBehind + converted,
        // Lines that stand alone: bare ids of an older index, an empty line, the line break that
        // follows where Ctrl-Z characters were removed.
        "baresrvid\r\n" + kSpamBehind + "\r\n" + kCleanBehind + "other\r\n" + kSpamBehind,
        // Records ended by LF alone.
        "qfstartmsg\nuid3qf_uniq77\nHoqfstartmsg\nuid5qf_uniq12\nHome\nFrom\nOffer\nTue 6/3 11:55 AM \n"
        "uid4qf_uniq5\n!not spam\n\nqfstartmsg\nuid5qf_uniq12\nHome\nFrom\nOffer\nTue 6/3 11:55 AM \n",
        // From and Subject that read like a marker or an id.
        spam_record_text("cqf_uniq3", "Home", "qfstartmsg", "dqf_uniq4", "Mon 6/2 3:05 PM ") + kSpamBehind,
        spam_record_text("cqf_uniq3", "Home", "Spam", "qfstartmsg", "Mon 6/2 3:05 PM ") + kCleanBehind,
        spam_record_text("cqf_uniq3", "Home", "xqfstartmsg", "Subject", "Mon 6/2 3:05 PM ") + kSpamBehind,
        // Damage that is not the start of a record as the check writes it.
        kBefore + "qfstartmsg\r\nnot an id\r\n" + kSpamBehind,
        kBefore + "qfstartmsg\r\n" + kCleanBehind,
        kBefore + "qfstartmsg\r\nuid3qf_uniq77\r\nHome\r\nFrom\r\nSubject\r\nMon 6/2 3:05 PM \r\nstray\r\n" +
            kSpamBehind,
        // A record cut off at the very end is the start-up's other business.
        kBefore + kSpam.substr(0, 40),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(::testing::PrintToString(text));
        const CutOffRecords kept = index_without_cut_off_records(text);
        EXPECT_EQ(kept.text, text);
        EXPECT_EQ(kept.records, 0U);
    }
}

// At start-up the records cut off inside the index go in the same one replacement as one cut off at
// its end, each logged.
TEST_F(MessageIndexTest, StartUpTakesRecordsCutOffInsideTheIndexAway) {
    using namespace cut_off;
    const std::string inside = kSpam.substr(0, 50) + "\r\n";  // the line break of the next append
    const std::string end = kClean.substr(0, 7);
    write_file(index_file(), kBefore + inside + kSpamBehind + kAfter + end);
    struct stat st {};
    ASSERT_EQ(::stat(index_file().c_str(), &st), 0);
    trim_message_index(m);
    EXPECT_EQ(read_file(index_file()), kBefore + kSpamBehind + kAfter);
    EXPECT_TRUE(
        logged("index2.txt ends in a record cut off by an interrupted write - taking away its last 7 "
               "byte(s), back to its last whole record; the next check looks at that message again"));
    EXPECT_TRUE(
        logged("index2.txt holds 1 record(s) cut off by an interrupted write, with later records "
               "behind them - taking them away (52 byte(s)); the next check looks at their messages "
               "again"));
    struct stat after {};
    ASSERT_EQ(::stat(index_file().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, st.st_ino) << "replaced, not written over";
    EXPECT_EQ(spam_files(), std::vector<std::string>{"index2.txt"});
    loadmessageindex(m);
    EXPECT_FALSE(logged_starting("index2.txt holds 1 damaged"));
    EXPECT_FALSE(search_index(m, "uid3"));
    EXPECT_TRUE(search_index(m, "uid5"));
    EXPECT_NE(find_spam_record(m, "uid5"), nullptr);

    // Not judged when the read left something out: the file stays as it is.
    const std::string long_line =
        kBefore + std::string(kIndexLineCap + 10, 'x') + "\r\n" + inside + kSpamBehind;
    write_file(index_file(), long_line);
    trim_message_index(m);
    EXPECT_EQ(read_file(index_file()), long_line);
}

}  // namespace
}  // namespace qf
