// The check killed (SIGKILL) at random points while it scores real mail with the program's own
// chain, over and over, each kill followed by the program's start-up on the same spam folder.
//
// The public corpus is walked in a shuffled order, thirty messages to a mailbox on Dovecot. Each
// mailbox is checked by a child process that is killed, one to four times in a row (a kill may hit
// the check that makes good an earlier kill), then checked to its end. A third of the kills fall
// between two steps of the check, a third anywhere in time, and a third inside the write of a
// batch's records to the index, of which only a part reaches the file. After every run:
// - every message is still on the server, or archived with its spam record, and only a message
//   the chain judged spam has left the server;
// - every archive file holds one whole message that was sent, and no message has two archive
//   files or two spam records;
// - every clean record belongs to a message the chain scored as clean, and every spam record to
//   one it scored as spam, with an archive file that holds that very message;
// - the start-up path runs on the folder: the crash check finds the crash trace a killed run left
//   and makes its report page, the temporary files of an interrupted archive write are removed,
//   a record cut off at the end of the index is taken away, and the spam list is filled with one
//   row for every spam record.
// After the last run of a mailbox, the server holds exactly the messages the chain judged clean.
//
// QUILLFEN_KILLS sets the number of kills (default 8, which CI runs); QUILLFEN_KILL_SEED the draw
// (default fixed). scripts/kill-test runs it with large numbers by hand; the summary line it prints
// gives the figures.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDate>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/crash_check.h"
#include "app/startup.h"
#include "check_rig.h"
#include "core/log_writer.h"
#include "core/message_id.h"
#include "kill_child.h"
#include "mailcheck/archive_file.h"
#include "mailcheck/message_index.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "support/corpus.h"
#include "support/peers.h"
#include "support/process_fakes.h"

namespace qf {
namespace {

constexpr int32_t kThreshold = 1450;

int env_number(const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    return std::max(0, std::atoi(v));
}

std::string fnv1a(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The corpus's messages as a server hands them out unchanged: CR LF line ends only, the last line
// ended, no NUL; each text once, in an order drawn from `seed`.
std::vector<std::string> shuffled_corpus(uint32_t seed) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& raw : test::examined_corpus()) {
        std::string msg = raw;
        if (msg.size() < 2 || msg.compare(msg.size() - 2, 2, "\r\n") != 0) msg += "\r\n";
        bool plain = msg.find('\0') == std::string::npos;
        for (size_t i = 0; plain && i < msg.size(); ++i) {
            if (msg[i] == '\r') plain = i + 1 < msg.size() && msg[i + 1] == '\n';
            if (msg[i] == '\n') plain = i > 0 && msg[i - 1] == '\r';
        }
        if (plain && seen.insert(msg).second) out.push_back(std::move(msg));
    }
    std::mt19937 rng(seed);
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

using test::ChildRun;

struct Score {
    int32_t points = 0;
    std::string hash;
};

// What one run of the checks found, added up for the summary.
struct Figures {
    int kills = 0, by_delivery = 0, by_time = 0, in_write = 0, missed = 0, runs = 0, mailboxes = 0;
    size_t messages = 0, spam = 0, clean = 0;
    size_t traces = 0, staged_removed = 0, cut_records = 0, damaged_records = 0;
};

class KilledChecksOverRealMail : public ::testing::Test {
  protected:
    KilledChecksOverRealMail()
        : kills_wanted(env_number("QUILLFEN_KILLS", 8)),
          messages_per_mailbox(static_cast<size_t>(std::max(1, env_number("QUILLFEN_KILL_MAILBOX", 30)))),
          seed(static_cast<uint32_t>(env_number("QUILLFEN_KILL_SEED", 20250611))),
          peer(test::Pop3Options{users(kills_wanted)}) {}

    // A mailbox for the reference check and one for every kill at most (each mailbox sees at least
    // one kill that lands, or its runs ended by themselves).
    static std::vector<test::PeerUser> users(int kills) {
        std::vector<test::PeerUser> u;
        for (int i = 0; i <= kills + 1; ++i) u.push_back({"k" + std::to_string(i), "pw" + std::to_string(i)});
        return u;
    }

    // One mailbox's messages, its spam folder and what the check scored there.
    struct Mailbox {
        std::string user;
        std::vector<std::string> sent;
        std::map<std::string, size_t> by_hash;  // FNV-1a -> index in sent
        std::unique_ptr<test::CheckFolder> folder;
        std::string scores_path;
    };

    std::unique_ptr<Mailbox> fill_mailbox(int number, const std::vector<std::string>& corpus, size_t& next) {
        auto box = std::make_unique<Mailbox>();
        box->user = "k" + std::to_string(number);
        for (size_t k = 0; k < messages_per_mailbox; ++k) {
            const std::string& msg = corpus[next++ % corpus.size()];
            if (box->by_hash.count(fnv1a(msg)) != 0) continue;
            box->by_hash[fnv1a(msg)] = box->sent.size();
            box->sent.push_back(msg);
            peer.drop_message(box->user, msg);
        }
        box->folder = std::make_unique<test::CheckFolder>();
        box->folder->add_account(1, box->user, "127.0.0.1", peer.port(), box->user,
                                 "pw" + std::to_string(number));
        // Every message is examined, however many there are (a first check of a large mailbox
        // would only look at its newest).
        box->folder->store.save_setting(profile_section(1), profile_key::checked_before, "yes");
        box->scores_path = box->folder->dir.file("scores.txt");
        return box;
    }

    // `kill_at`: the child's kill point (see tools/check_kill_child); `kill_after_ms` >= 0: this test
    // kills it that long after it said it is ready.
    ChildRun run_child(const Mailbox& box, const QString& kill_at, int kill_after_ms) {
        const ChildRun r = test::run_kill_child(
            {QString::fromStdString(box.folder->store.path()), QString::fromStdString(box.folder->spam),
             kill_at, QString::fromStdString(box.scores_path)},
            kill_after_ms, 30000, 120000);
        ++figures.runs;
        return r;
    }

    // The scores the child wrote, by server id. Every line is whole: each went out in one write.
    std::map<std::string, std::vector<Score>> scores_of(const Mailbox& box) {
        std::map<std::string, std::vector<Score>> scores;
        std::ifstream in(box.scores_path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string id, hash;
            int32_t points = 0;
            if (!std::getline(fields, id, '\t') || !(fields >> points >> hash)) {
                ADD_FAILURE() << "scores line cut: " << line;
                continue;
            }
            scores[id].push_back({points, hash});
        }
        return scores;
    }

    // Everything that must hold after any run, killed or not, before the start-up. Answers the
    // number of messages gone from the server.
    size_t expect_nothing_lost(const Mailbox& box, const std::string& when) {
        SCOPED_TRACE(box.user + " " + when);
        const test::CheckFolder& folder = *box.folder;
        const auto scores = scores_of(box);
        // The verdicts the chain gave each message (by index in sent); a message scored twice
        // (its run was killed before it was recorded) must get the same verdict again.
        std::map<size_t, std::set<bool>> verdicts;
        std::map<std::string, std::set<size_t>> messages_of_id;
        for (const auto& [id, list] : scores) {
            for (const Score& s : list) {
                const auto it = box.by_hash.find(s.hash);
                if (it == box.by_hash.end()) {
                    ADD_FAILURE() << "message " << id << " was scored in a form that was never sent";
                    continue;
                }
                verdicts[it->second].insert(s.points >= kThreshold);
                messages_of_id[id].insert(it->second);
            }
            if (list.size() > 1) ++rescored_ids[box.user + "/" + id];
        }
        for (const auto& [i, v] : verdicts)
            EXPECT_EQ(v.size(), 1U) << "message " << i << " was scored spam once and clean once";

        // Archive files: each one whole message that was sent, none twice.
        std::map<size_t, std::vector<std::string>> archives_of;  // message -> archive ids
        for (const auto& name : folder.archives()) {
            const std::string source = archive_message_source(folder.archive(name));
            const auto it = box.by_hash.find(fnv1a(source));
            if (it == box.by_hash.end() || box.sent[it->second] != source) {
                ADD_FAILURE() << "archive " << name << " holds no message that was sent (torn?), "
                              << source.size() << " bytes";
                continue;
            }
            archives_of[it->second].push_back(name.substr(0, name.size() - 4));
        }
        for (const auto& [i, ids] : archives_of)
            EXPECT_EQ(ids.size(), 1U) << "message " << i << " archived twice";

        // Index records.
        const std::string index = read_file_or_empty(folder.spam + "/index2.txt");
        std::vector<std::string> spam_ids;
        for_each_id_line(
            index, [](std::string_view) {},
            [&spam_ids](std::span<const std::string_view> record) {
                std::string_view id = record[0];
                if (!id.empty() && id.back() == '\r') id.remove_suffix(1);
                spam_ids.emplace_back(id);
            });
        std::map<std::string, int> spam_records, clean_records;  // by server id
        std::set<std::string> spam_record_ids(spam_ids.begin(), spam_ids.end());
        for (const auto& id : spam_ids) {
            const std::string server_id(server_id_of(id));
            ++spam_records[server_id];
            const auto scored = messages_of_id.find(server_id);
            if (scored == messages_of_id.end()) {
                ADD_FAILURE() << "spam record for a message never scored: " << id;
                continue;
            }
            for (const size_t i : scored->second) {
                EXPECT_EQ(verdicts[i], std::set<bool>{true}) << "spam record for a clean message: " << id;
                const auto a = archives_of.find(i);
                EXPECT_TRUE(a != archives_of.end() &&
                            std::find(a->second.begin(), a->second.end(), id) != a->second.end())
                    << "spam record without the archive of its message: " << id;
            }
        }
        for (const auto& id : folder.clean_ids()) {
            const std::string server_id(server_id_of(id));
            ++clean_records[server_id];
            const auto scored = messages_of_id.find(server_id);
            if (scored == messages_of_id.end()) {
                ADD_FAILURE() << "clean record for a message never scored: " << id;
                continue;
            }
            for (const size_t i : scored->second)
                EXPECT_EQ(verdicts[i], std::set<bool>{false}) << "clean record for a spam message: " << id;
        }
        for (const auto& [id, n] : spam_records) EXPECT_EQ(n, 1) << "spam records of " << id;
        for (const auto& [id, n] : clean_records) EXPECT_EQ(n, 1) << "clean records of " << id;
        for (const auto& [id, n] : clean_records)
            EXPECT_EQ(spam_records.count(id), 0U) << "clean and spam record for " << id;

        // The server.
        const auto on_server = peer.mailbox(box.user);
        const std::set<std::string> server(on_server.begin(), on_server.end());
        size_t gone = 0;
        for (size_t i = 0; i < box.sent.size(); ++i) {
            if (server.count(box.sent[i]) != 0) continue;
            ++gone;
            const auto a = archives_of.find(i);
            EXPECT_TRUE(a != archives_of.end() && spam_record_ids.count(a->second.front()) != 0)
                << "message " << i << " is gone from the server without archive and record";
            const auto v = verdicts.find(i);
            if (v == verdicts.end()) {
                ADD_FAILURE() << "message " << i << " is gone from the server but was never scored";
            } else {
                EXPECT_EQ(v->second, std::set<bool>{true}) << "clean message " << i << " was deleted";
            }
        }
        return gone;
    }

    static std::string read_file_or_empty(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The spam folder's files with their sizes, for a report.
    static std::string listing(const Mailbox& box) {
        std::string text;
        for (const auto& e : std::filesystem::directory_iterator(box.folder->spam))
            text += e.path().filename().string() + " (" +
                    std::to_string(e.is_regular_file() ? e.file_size() : 0) + ") ";
        return text;
    }

    static std::vector<std::string> staged_files(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            const std::string n = e.path().filename().string();
            if (is_staged_file_name(n)) names.push_back(n);
        }
        return names;
    }

    // The program's start-up on the mailbox's spam folder, as a "/normal" start of a program file
    // changed today (so that the crash check runs); the journal tool and the browser are stand-ins.
    void expect_start(const Mailbox& box, const std::string& when) {
        SCOPED_TRACE(box.user + " start-up after " + when);
        const std::string& spam = box.folder->spam;
        const bool traced = FileExists(crash_trace_path(spam));
        figures.traces += traced;
        const size_t staged = staged_files(spam).size();
        figures.staged_removed += staged;
        const std::string index = read_file_or_empty(spam + "/index2.txt");
        const bool cut_off = index_whole_length(index) < index.size();
        figures.cut_records += cut_off;
        std::remove((spam + "/log.txt").c_str());

        test::ShellRig r;
        r.t.clock.set_now(std::chrono::system_clock::now());
        r.m.settings = SettingsInForce{};
        r.store.save_setting("Global", "spam_bin", spam);
        r.store.save_setting("Global", "debug", "yes");
        r.store.save_setting("Global", "check_frequency", "60");
        r.store.save_setting("Global", "dial_up", "no");
        r.store.save_setting("Global", "installstatus", "installed___");
        r.store.save_setting("Profile1", "mail_profile", box.user);
        test::FakeInstance instance;
        test::FakeProcessRunner runner;
        test::RecordingLauncher launcher;
        StartupPlatform platform;
        platform.command_line = "/normal";
        platform.program_path = "/opt/quillfen/bin/quillfen";
        platform.file_exists = [](const std::string& p) { return FileExists(p); };
        platform.locale_language_name = [] { return std::string("English"); };
        platform.crash_check = [&](bool first_run) {
            CrashCheckPlatform p{runner, launcher, QDate::currentDate(), "https://maker.test"};
            run_crash_check(r.m, first_run, p);
        };
        platform.trim_index = [&r] { trim_message_index(r.m); };
        Startup startup(r.m, r.window, *r.frame, instance, r.store, r.archive, r.setup, platform);
        ASSERT_EQ(startup.run(), StartupOutcome::started);

        const auto log = test::split_crlf(read_file_or_empty(spam + "/log.txt"));
        for (const auto& line : log) EXPECT_EQ(line.find("failed"), std::string::npos) << line;
        if (traced) {
            EXPECT_EQ(launcher.opened.size(), 1U) << "the crash check did not report the killed run";
            EXPECT_TRUE(FileExists(spam + "/errorreport.html"));
        } else {
            EXPECT_NE(std::find(log.begin(), log.end(), "Clean Restart (no QF.TMP)"), log.end());
        }
        EXPECT_TRUE(staged_files(spam).empty()) << "a temporary archive file outlived the start-up";
        // The index ends in a whole record, and lost nothing else.
        const std::string repaired = read_file_or_empty(spam + "/index2.txt");
        EXPECT_EQ(index_whole_length(repaired), repaired.size());
        EXPECT_TRUE(index.starts_with(repaired));
        EXPECT_EQ(cut_off, std::find_if(log.begin(), log.end(), [](const std::string& line) {
                               return line.starts_with("index2.txt ends in a record cut off");
                           }) != log.end());

        // One row for every spam record, each naming an archive file that is there.
        const auto ids = box.folder->spam_ids();
        EXPECT_EQ(r.window.list.rows.size(), ids.size());
        for (const auto& row : r.window.list.rows)
            EXPECT_TRUE(FileExists(archive_path(spam, row.text))) << row.text;
        std::remove((spam + "/errorreport.html").c_str());
        std::remove((spam + "/log.txt").c_str());
    }

    // After the last run of a mailbox: the server holds exactly the messages judged clean.
    void expect_settled(const Mailbox& box) {
        SCOPED_TRACE(box.user + " settled");
        const auto scores = scores_of(box);
        std::set<size_t> spam, clean;
        for (const auto& [id, list] : scores)
            for (const Score& s : list) {
                const auto it = box.by_hash.find(s.hash);
                if (it != box.by_hash.end()) (s.points >= kThreshold ? spam : clean).insert(it->second);
            }
        EXPECT_EQ(spam.size() + clean.size(), box.sent.size()) << "a message was never scored";
        const auto on_server = peer.mailbox(box.user);
        std::vector<std::string> expected;
        for (size_t i = 0; i < box.sent.size(); ++i)
            if (clean.count(i) != 0) expected.push_back(box.sent[i]);
        EXPECT_EQ(on_server.size(), expected.size());
        EXPECT_TRUE(on_server == expected) << "the server does not hold exactly the clean messages";
        EXPECT_EQ(box.folder->spam_ids().size(), spam.size());
        EXPECT_EQ(box.folder->archives().size(), spam.size());
        EXPECT_EQ(box.folder->clean_ids().size(), clean.size());
        figures.damaged_records +=
            for_each_id_line(read_file_or_empty(box.folder->spam + "/index2.txt"), [](std::string_view) {});
        figures.messages += box.sent.size();
        figures.spam += spam.size();
        figures.clean += clean.size();
    }

    int kills_wanted;
    // Messages dropped into each mailbox: more than a batch of spam lets kills land while a batch
    // is on its way to disk.
    size_t messages_per_mailbox;
    uint32_t seed;
    test::Pop3Peer peer;
    Figures figures;
    std::map<std::string, int> rescored_ids;
};

TEST_F(KilledChecksOverRealMail, NothingIsLostAndTheProgramStartsAfterEveryKill) {
    const std::vector<std::string> corpus = shuffled_corpus(seed);
    ASSERT_GE(corpus.size(), messages_per_mailbox)
        << "corpus missing in " << test::corpus_dir() << " (scripts/fetch-corpus)";
    QElapsedTimer clock;
    clock.start();
    size_t next = 0;

    // A check that runs to its end tells how many steps and how long a whole check takes.
    auto reference = fill_mailbox(0, corpus, next);
    const ChildRun whole = run_child(*reference, "0", -1);
    ASSERT_FALSE(whole.killed);
    SCOPED_TRACE(listing(*reference));
    ASSERT_GT(whole.deliveries, static_cast<long>(messages_per_mailbox));
    ASSERT_GE(whole.record_writes, 1) << "a check of real mail records spam";
    expect_nothing_lost(*reference, "a whole check");
    expect_start(*reference, "a whole check");
    expect_settled(*reference);
    ++figures.mailboxes;
    reference.reset();

    std::mt19937 rng(seed);
    int number = 1;
    while (figures.kills < kills_wanted && !HasFatalFailure()) {
        ASSERT_LE(number, kills_wanted + 1) << "too few kills landed inside a check";
        auto box = fill_mailbox(number++, corpus, next);
        const int runs = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int run = 0; run < runs && figures.kills < kills_wanted; ++run) {
            // A third of the points are between two steps of the check, a third anywhere in time
            // (inside a file write, between a write and its flush, in the middle of a server's
            // answer), drawn from the first four fifths of the measured check: later runs of a
            // mailbox have less left to do, and a point past their end lets the run end by itself.
            // The last third are inside one of the index writes that hold spam records (the
            // batches' records), at any byte of it.
            const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
            QString kill_at = "0";
            int after = -1;
            std::string point;
            if (kind == 0) {
                const long at =
                    std::uniform_int_distribution<long>(1, std::max(1L, whole.deliveries * 4 / 5))(rng);
                kill_at = QString::number(at);
                point = "a kill at delivery " + std::to_string(at);
            } else if (kind == 1) {
                after = std::uniform_int_distribution<int>(0, static_cast<int>(whole.check_ms * 4 / 5))(rng);
                point = "a kill after " + std::to_string(after) + " ms";
            } else {
                const long write = std::uniform_int_distribution<long>(1, whole.record_writes)(rng);
                const long cut = std::uniform_int_distribution<long>(0, 1L << 30)(rng);
                kill_at = QString("record-write:%1:%2").arg(write).arg(cut);
                point =
                    "a kill in record write " + std::to_string(write) + " (cut " + std::to_string(cut) + ")";
            }
            const ChildRun r = run_child(*box, kill_at, after);
            if (r.killed) {
                ++figures.kills;
                ++(kind == 0 ? figures.by_delivery : kind == 1 ? figures.by_time : figures.in_write);
            } else {
                ++figures.missed;
            }
            expect_nothing_lost(*box, point);
            expect_start(*box, point);
            if (HasFailure()) {
                test::print_log_if_failed(*box->folder);
                FAIL() << box->user << ": stopped after a fault at " << point
                       << "; spam folder: " << listing(*box);
            }
        }
        const ChildRun last = run_child(*box, "0", -1);
        EXPECT_FALSE(last.killed);
        expect_nothing_lost(*box, "the check to its end");
        expect_start(*box, "the check to its end");
        expect_settled(*box);
        ++figures.mailboxes;
        if (HasFailure()) FAIL() << box->user << ": stopped after a fault; spam folder: " << listing(*box);
    }

    size_t rescored = 0;
    for (const auto& [id, n] : rescored_ids) rescored += n > 0;
    std::cout << "kills " << figures.kills << " (" << figures.by_delivery << " between steps, "
              << figures.by_time << " in time, " << figures.in_write << " in a record write), runs "
              << figures.runs << " (" << figures.missed << " drawn past the check's end), mailboxes "
              << figures.mailboxes << ", messages " << figures.messages << " (" << figures.spam << " spam, "
              << figures.clean << " clean), "
              << "rescored after a kill " << rescored << ", crash traces reported " << figures.traces
              << ", staged files removed " << figures.staged_removed << ", cut-off records taken away "
              << figures.cut_records << ", damaged index records " << figures.damaged_records << ", seconds "
              << clock.elapsed() / 1000.0 << std::endl;
}

}  // namespace
}  // namespace qf
