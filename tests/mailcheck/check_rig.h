// What the tests of the check of the mailboxes share: recording stand-ins for the check's views,
// a spam folder with its settings file, a POP3 mailbox served through the socket-less client, a
// scorer that judges by the subject, and messages to check.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "mailcheck/check_cycle.h"
#include "mailcheck/message_index.h"
#include "mailcheck/pop3_requests.h"
#include "mailcheck/progress_view.h"
#include "platform/message_parser.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "platform/sound.h"
#include "scoring/point_model.h"
#include "core/account_profile.h"
#include "support/fake_pop3_client.h"
#include "support/fakes.h"
#include "support/shell_fakes.h"
#include "support/temp_dir.h"

namespace qf::test {

// ---- views ------------------------------------------------------------------------------------

class FakeProgress final : public ProgressView {
  public:
    void set_frame_caption(std::string_view text) override { frames.emplace_back(text); }
    void set_label_caption(std::string_view text) override {
        labels.emplace_back(text);
        // The hook runs after the caption is stored, so `labels.back()` is the caption just set; a
        // test can use it to act at a chosen point of the check.
        if (on_label) on_label(labels.back());
    }
    // Returns whatever was last set, or the initial "Label2" if the check never called
    // `set_cancel_state`.
    std::string cancel_state() const override { return cancel; }
    void set_cancel_state(std::string_view text) override { cancel = std::string(text); }
    // `shown_over` keeps the last rectangle even after `hide_window`, so a test can still read
    // where the window was placed.
    void show_over(const TwipsRect& outer) override {
        shown = true;
        shown_over = outer;
    }
    void hide_window() override {
        shown = false;
        // Counts every hide, including one on a window that was never shown.
        ++hidden;
    }
    bool is_shown() const override { return shown; }

    std::vector<std::string> frames, labels;
    std::string cancel = "Label2";
    bool shown = false;
    std::optional<TwipsRect> shown_over;
    int hidden = 0;
    std::function<void(const std::string&)> on_label;
};

class FakeCheckWindow final : public CheckWindowView {
  public:
    // Empty unless the test sets `front`, so by default the check sees no main window in front.
    std::optional<TwipsRect> front_main_window() const override { return front; }
    // `show_message` and `show_main_window` both append to `calls`, so a test can check the order
    // of the two kinds.
    void show_message(const std::string& text) override { calls.push_back("message:" + text); }
    void refresh_main_window() override { ++refreshed; }
    void show_connection_error(const std::string& text) override { connection_errors.push_back(text); }
    void show_main_window() override { calls.push_back("main window"); }
    // Overwritten each time: only the last text is kept.
    void show_failed_checks(const std::string& text) override { failed_checks = text; }

    std::optional<TwipsRect> front;
    std::vector<std::string> calls, connection_errors;
    std::string failed_checks;  // what the status bar says of failed checks
    int refreshed = 0;
};

class FakeCheckTray final : public CheckTrayView {
  public:
    void set_tray_icon(TrayPicture p, const std::string& t) override {
        picture = p;
        tip = t;
        // The tip also goes into `calls` as "set <tip>", so icon changes show up in the same
        // ordered log as the balloon and notice calls.
        calls.push_back("set " + t);
    }
    void make_sure_tray_icon_present() override { calls.push_back("present"); }
    void show_scanning_balloon() override { calls.push_back("balloon"); }
    void clear_balloon() override { calls.push_back("clear balloon"); }
    void spam_caught() override { ++caught; }
    void show_notice(const std::string& title, const std::string& text) override {
        calls.push_back("notice " + title + "|" + text);
    }
    void icon_on() override { ++ons; }
    void icon_off() override { ++offs; }
    // Counts exact matches only: "set" does not match "set Checking".
    int count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

    TrayPicture picture = TrayPicture::idle;
    std::string tip;
    std::vector<std::string> calls;
    int ons = 0, offs = 0;
    int caught = 0;
};

class FakeSound final : public SoundPlayer {
  public:
    std::string play_wave(const std::string& path) override {
        played.push_back(path);
        // Records the path and returns an empty string for every path.
        return {};
    }
    std::vector<std::string> played;
};

struct FakeCheckViews {
    FakeProgress progress;
    FakeCheckWindow window;
    FakeCheckTray tray;
    FakeSpamList list;
    FakeSetup setup;
    FakeSound sound;
    // The view pointers point into this struct, so it must outlive any `CheckCycle` built from
    // them.
    CheckViews views() {
        CheckViews v;
        v.progress = &progress;
        v.window = &window;
        v.tray = &tray;
        v.spam_list = &list;
        v.setup = &setup;
        v.sound = &sound;
        return v;
    }
};

// ---- messages and the scorer -------------------------------------------------------------------

// A small message; a subject holding "SPAM" makes it spam for subject_scorer.
inline std::string plain_message(const std::string& subject, const std::string& body = "Hello there.\r\n") {
    return "From: Sender <sender@example.test>\r\nTo: alice@example.test\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject + "@example.test>\r\n\r\n" + body;
}

inline std::string message_with_attachment(const std::string& subject) {
    // Has no Message-ID header. The attachment part holds bytes outside printable text, so its
    // archive must keep raw bytes intact.
    return "From: Sender <sender@example.test>\r\nTo: alice@example.test\r\nSubject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
           "Content-Type: text/plain\r\n\r\nSee the file.\r\n--b\r\nContent-Type: "
           "application/octet-stream\r\n"
           "Content-Disposition: attachment; filename=bin.dat\r\n\r\n\x01\x02\xff\xfe bytes\r\n--b--\r\n";
}

// Judges by the subject: "SPAM" adds 5000 points, "PURGE" also sets the purge flag, "THROW" fails
// as a rule that overflows.
inline void subject_scorer(Main& m, ScoringContext&) {
    const std::string& s = m.message.message_subject;
    // THROW is tested first, so a subject with THROW and SPAM throws before any points are added.
    if (s.find("THROW") != std::string::npos) throw ScoreOverflow();
    // A subject with both SPAM and PURGE still adds 5000 only once. 5000 is above the 1450
    // threshold that `attach` sets, so such a message counts as spam.
    if (s.find("SPAM") != std::string::npos || s.find("PURGE") != std::string::npos) add_points(m, 5000);
    if (s.find("PURGE") != std::string::npos) m.message.purge_flag = true;
}

// ---- spam folder and settings -------------------------------------------------------------------

class CheckFolder {
  public:
    // `dir` is declared before `spam` and `store`, so it exists when they are built from
    // `dir.file(...)`.
    CheckFolder()
        : spam(dir.file("spam")),
          store(dir.file("settings.ini")),
          secrets(nullptr, [](const std::string&) {}) {
        // Creates the spam folder up front, so the first check can write `index2.txt` and archive
        // files into it.
        std::filesystem::create_directory(spam);
    }

    // Points `m` at this folder and its settings, with the debug log on.
    void attach(Main& m) {
        m.settings.spam_bin = spam;
        // The debug log must be on: `log_lines`, `logged` and `count_logged` read `log.txt`.
        m.settings.debug_log = 1;
        m.info.debug_log_path = dir.file("log.txt");
        // With this threshold, a subject without SPAM or PURGE scores no points and stays clean.
        m.settings.spam_threshold = 1450;
        m.settings.report_time = "8:00 AM";
        m.store = &store;
        m.secrets = &secrets;
    }

    // A failed `ASSERT_TRUE` here returns from `add_account` only. The test goes on, but it is
    // already marked as failed.
    void add_account(int slot, const std::string& name, const std::string& server, int port,
                     const std::string& user, const std::string& password) {
        AccountProfile p;
        p.mail_profile = name;
        p.users_email = user + "@example.test";
        p.pop_server = server;
        p.pop_account = user;
        p.pop_password = password;
        p.pop_port = std::to_string(port);
        // Both set to "no", so the account uses a plain connection.
        p.pop_secure = "no";
        p.pop_ssl = "no";
        ASSERT_TRUE(write_account_profile(store, secrets, slot, p));
    }
    std::string checked_before(int slot) const {
        // "0" when the slot has never recorded a check.
        return store.get_setting(profile_section(slot), profile_key::checked_before, "0");
    }

    std::vector<std::string> log_lines() const { return split_crlf(read_file(dir.file("log.txt"))); }
    bool logged(const std::string& line) const {
        const auto lines = log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    int count_logged(const std::string& line) const {
        const auto lines = log_lines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    // After this, `logged` and `count_logged` see only lines written from this point on.
    void clear_log() const { write_file(dir.file("log.txt"), ""); }

    std::vector<std::string> index_lines() const { return split_crlf(read_file(spam + "/index2.txt")); }
    std::vector<std::string> report_lines() const { return split_crlf(read_file(spam + "/report.txt")); }
    // The archive files (<id>.eml), sorted.
    std::vector<std::string> archives() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(spam)) {
            const std::string n = e.path().filename().string();
            // Takes names longer than four characters that end in ".eml". Callers strip those four
            // characters to get the id.
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".eml") == 0) names.push_back(n);
        }
        // Sorted, so the order does not depend on how the directory is listed.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string archive(const std::string& name) const { return read_file(spam + "/" + name); }

    // Ids of the spam records and of the clean records of the index, in order.
    std::vector<std::string> spam_ids() const {
        const auto lines = index_lines();
        std::vector<std::string> ids;
        // The bound `i + 1 < size` skips a "qfstartmsg" on the last line, as in a record cut right
        // after its marker, so such a record yields no id.
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i] == "qfstartmsg") ids.push_back(lines[i + 1]);
        return ids;
    }
    std::vector<std::string> clean_ids() const {
        const auto lines = index_lines();
        std::vector<std::string> ids;
        // A clean record is the line just before a "!not spam" line.
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i + 1] == "!not spam") ids.push_back(lines[i]);
        return ids;
    }

    TempDir dir;
    std::string spam;
    SettingsStore store;
    Secrets secrets;
};

// A check over the program's own POP3 client: `m` keeps its records in `folder`, and `cycle`
// judges by the subject.
inline void use_real_client(Main& m, CheckFolder& folder, CheckCycle& cycle) {
    folder.attach(m);
    // Folder and parser are set on `m` before the program's POP3 client is created.
    m.components.popmsg = std::make_shared<MessageParser>();
    create_popmain(m);
    cycle.set_scorer(subject_scorer);
}

// The check's log, for a test that failed.
inline void print_log_if_failed(const CheckFolder& folder) {
    // Prints only when the running test has already failed somewhere, so passing runs stay quiet.
    if (!::testing::Test::HasFailure()) return;
    for (const auto& line : folder.log_lines()) std::cerr << "log: " << line << "\n";
}

// ---- a mailbox served through the socket-less client --------------------------------------------

struct FakeMailbox {
    // Matches the password that `FakeCheckRig::account` writes, so its accounts log on.
    std::string password = "pw";
    std::vector<std::string> messages;
    std::vector<std::string> uidls;         // by message; missing ones come from the message's text
    std::map<int, int32_t> sizes;           // LIST answers that are not the true size
    std::optional<int32_t> reported_count;  // STAT answer that is not the true count
    std::set<int> fail_retrieve;            // RETR answered -ERR
    std::set<int> drop_in_retrieve;         // the session is lost during RETR
};

// Answers the client's requests from mailboxes by user, one event delivery later. Deletions are
// kept per session and made final by the close, as a POP3 server does.
class FakePopServer {
  public:
    explicit FakePopServer(FakePop3Client& client) : client_(client) {
        // Every request the client makes goes to `answer`, replacing any earlier `on_request`
        // handler.
        client_.on_request = [this](FakePop3Client& c, const FakePop3Client::Call& call) { answer(c, call); };
    }

    // Uses `operator[]`, so naming an unknown user creates an empty mailbox with password "pw".
    FakeMailbox& box(const std::string& user) { return boxes[user]; }
    // Requests of one kind ("retrieve", "delete", ...) made so far, by message number.
    std::vector<int32_t> requests(const std::string& what) const {
        // Numbers in the order the requests were made; a message asked for twice appears twice.
        std::vector<int32_t> out;
        for (const auto& c : client_.calls)
            if (c.what == what) out.push_back(c.n);
        return out;
    }

    std::map<std::string, FakeMailbox> boxes;
    // Runs before a request is answered; answering true means the test answered it itself.
    std::function<bool(FakePop3Client&, const FakePop3Client::Call&)> intercept;

  private:
    static std::string uidl_of(const FakeMailbox& b, int n) {
        // An id given in `uidls` wins. Otherwise it is hashed from the text, so identical messages
        // get the same id. For example, with two uidls, message 3 gets "uid" plus a hash of its
        // text.
        if (n - 1 < static_cast<int>(b.uidls.size())) return b.uidls[n - 1];
        return "uid" + std::to_string(std::hash<std::string>{}(b.messages[n - 1]) % 100000000);
    }

    void answer(FakePop3Client& c, const FakePop3Client::Call& call) {
        if (intercept && intercept(c, call)) return;
        if (call.what == "connect" || call.what == "secure_connect") {
            // A new session starts with no pending deletions. `user_` is kept even when the login
            // fails, so later requests read that user's mailbox.
            pending_.clear();
            user_ = call.user;
            const auto it = boxes.find(call.user);
            if (it != boxes.end() && it->second.password == call.password) {
                c.logged_on_value = true;
                c.answer(call, 1, [](Pop3Events& e) { e.onconnected(); });
            } else {
                c.logged_on_value = false;
                c.answer(call, 1,
                         [](Pop3Events& e) { e.onerror(0, "Login failed: [AUTH] Authentication failed."); });
            }
            return;
        }
        FakeMailbox& b = boxes[user_];
        const int n = call.n;
        // Message numbers are 1-based: with 3 messages, only 1 to 3 exist.
        const bool exists = n >= 1 && n <= static_cast<int>(b.messages.size());
        const auto no_such = [&](int32_t code) {
            c.answer(call, 1, [code](Pop3Events& e) { e.onerror(code, "no such message"); });
        };
        if (call.what == "gettotalofmails") {
            // A set `reported_count` replaces the true count, so the server can claim more or
            // fewer messages than it holds.
            const int32_t count = b.reported_count.value_or(static_cast<int32_t>(b.messages.size()));
            c.answer(call, 1, [count](Pop3Events& e) { e.ongettotalofmails(count); });
        } else if (call.what == "getmsgid") {
            if (!exists) return no_such(kPop3ErrMsgId);
            const std::string id = uidl_of(b, n);
            c.answer(call, 1, [id, n](Pop3Events& e) { e.OnGetMsgID(id, n); });
        } else if (call.what == "getmsgsize") {
            if (!exists) return no_such(kPop3ErrMsgSize);
            const auto it = b.sizes.find(n);
            // A listed size from `sizes` replaces the true length; the text sent by RETR stays the
            // same.
            const int32_t size =
                it != b.sizes.end() ? it->second : static_cast<int32_t>(b.messages[n - 1].size());
            c.answer(call, 1, [size, n](Pop3Events& e) { e.OnGetMsgSize(size, n); });
        } else if (call.what == "retrieve") {
            if (!exists) return no_such(kPop3ErrRetrieve);
            // Dropping is checked before `fail_retrieve`, so a number in both loses the session.
            // Logging off makes later header and delete requests fail, and `close` then applies no
            // deletions.
            if (b.drop_in_retrieve.count(n) != 0) {
                c.logged_on_value = false;
                c.answer(call, 1,
                         [](Pop3Events& e) { e.onerror(kPop3ErrRetrieve, "Connection closed by server"); });
            } else if (b.fail_retrieve.count(n) != 0) {
                no_such(kPop3ErrRetrieve);
            } else {
                const std::string data = b.messages[n - 1];
                c.answer(call, 1, [data, n](Pop3Events& e) { e.OnRetrieved(data, n); });
            }
        } else if (call.what == "getmsgheader") {
            // After a lost session this fails too. The header kept runs up to and including the
            // blank line.
            if (!exists || !c.logged_on_value) return no_such(kPop3ErrHeader);
            const std::string& msg = b.messages[n - 1];
            const std::string head = msg.substr(0, msg.find("\r\n\r\n") + 4);
            c.answer(call, 1, [head, n](Pop3Events& e) { e.ongetmsgheader(head, n); });
        } else if (call.what == "delete") {
            if (!exists || !c.logged_on_value) return no_such(kPop3ErrDelete);
            // Only marked; the message stays in the mailbox until `close` runs while still logged
            // on.
            pending_.insert(n);
            c.answer(call, 1, [n](Pop3Events& e) { e.Ondeleted(n); });
        } else if (call.what == "close") {
            // Deletions become final only for a session still logged on. A session lost before
            // `close` keeps every message.
            if (c.logged_on_value) {
                // Erases from the highest number down, so each erase leaves the lower numbers in
                // place. For example, pending {2, 5} erases 5, then 2.
                for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
                    b.messages.erase(b.messages.begin() + (*it - 1));
                    // The matching uidl is erased too, so later messages keep their ids.
                    if (*it - 1 < static_cast<int>(b.uidls.size()))
                        b.uidls.erase(b.uidls.begin() + (*it - 1));
                }
            }
            // The pending set is cleared and the session ends whether or not deletions were
            // applied.
            pending_.clear();
            c.logged_on_value = false;
            c.answer(call, 1, [](Pop3Events& e) { e.onclosed(); });
        }
    }

    FakePop3Client& client_;
    std::string user_;
    std::set<int> pending_;
};

// A check over fake time, the socket-less client and recording views.
struct FakeCheckRig {
    // Client answers are held until the fake pump delivers events; then `deliver_pending` hands
    // them to the check.
    FakeCheckRig() {
        folder.attach(m);
        m.components.popmsg = std::make_shared<MessageParser>();
        attach_popmain(m, client);
        t.pump.on_deliver = [this] { client->deliver_pending(); };
        cycle.set_scorer(subject_scorer);
        // Distinct numbers for the ids, as the real random source gives.
        std::vector<double> draws;
        // 5000 distinct draws in (0, 1), from 1/5001 up to 5000/5001, so ids made from them do not
        // collide.
        for (int i = 1; i <= 5000; ++i) draws.push_back(i / 5001.0);
        t.random = ScriptedRandom(draws);
    }

    // An account in `slot` whose mailbox holds `messages`.
    FakeMailbox& account(int slot, const std::string& user, std::vector<std::string> messages = {}) {
        // Server and port are never contacted: the fake client answers from `server.box(user)`.
        // The password "pw" matches the mailbox default.
        folder.add_account(slot, "Account " + user, "pop.example.test", 110, user, "pw");
        FakeMailbox& b = server.box(user);
        b.messages = std::move(messages);
        return b;
    }

    // The users the check logged on as, in order.
    std::vector<std::string> logged_on_users() const {
        std::vector<std::string> users;
        // Counts plain connects only; "secure_connect" calls are not included.
        for (const auto& c : client->calls)
            if (c.what == "connect") users.push_back(c.user);
        return users;
    }

    // Declaration order matters. `m` refers into `t`; `server` is built on `*client`; `fakes`
    // comes before `cycle`, so the view pointers are valid when `cycle` is built.
    TestMain t{};
    Main& m = t.m;
    CheckFolder folder;
    std::shared_ptr<FakePop3Client> client = std::make_shared<FakePop3Client>();
    FakePopServer server{*client};
    FakeCheckViews fakes;
    CheckCycle cycle{m, fakes.views()};
};

}  // namespace qf::test
