// What the benchmarks of the whole check share: timing helpers, the Qt application, a Dovecot
// mailbox on loopback that takes back what a check deleted, a bare download of it as a mail client
// makes it, and the program's state for a check of it as the program runs it (the program's POP3
// client, its Qt event pump, the crash trace on, network rules off, recording stand-ins for the
// windows).
#pragma once

#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_program.h"
#include "core/own_marks.h"
#include "core/program_state.h"
#include "mailcheck/check_cycle.h"
#include "mailcheck/check_rig.h"
#include "mailcheck/scoring_chain.h"
#include "platform/services.h"
#include "support/peers.h"

namespace qf::bench {

using Stopwatch = std::chrono::steady_clock;

inline double seconds_since(Stopwatch::time_point start) {
    return std::chrono::duration<double>(Stopwatch::now() - start).count();
}

// Time the calling thread so far waited for a processor while it was ready to run (the machine's
// other work), in seconds; 0 where the kernel does not tell.
inline double runqueue_seconds() {
    std::ifstream in("/proc/thread-self/schedstat");
    double cpu_ns = 0, wait_ns = 0;
    in >> cpu_ns >> wait_ns;
    return wait_ns / 1e9;
}

// Processor time of the calling thread so far, in seconds.
inline double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 != 0 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// A reply from `s` up to and including `end`, taken from the front of `buffer`.
inline std::string read_until(QTcpSocket& s, std::string_view end, std::string& buffer) {
    size_t searched = 0;
    size_t at;
    while ((at = buffer.find(end, searched)) == std::string::npos) {
        searched = buffer.size() >= end.size() ? buffer.size() - end.size() + 1 : 0;
        if (!s.waitForReadyRead(10000)) return {};
        const QByteArray got = s.readAll();
        buffer.append(got.constData(), static_cast<size_t>(got.size()));
    }
    std::string out = buffer.substr(0, at + end.size());
    buffer.erase(0, at + end.size());
    return out;
}

// Logs on, asks for the count and the unique ids, fetches every message once, one RETR after the
// other, and logs off; the messages fetched.
inline size_t bare_download(uint16_t port, const std::string& user, const std::string& password) {
    QTcpSocket s;
    s.connectToHost("127.0.0.1", port);
    if (!s.waitForConnected(10000)) return 0;
    std::string buffer;
    read_until(s, "\r\n", buffer);
    s.write(("USER " + user + "\r\n").c_str());
    read_until(s, "\r\n", buffer);
    s.write(("PASS " + password + "\r\n").c_str());
    read_until(s, "\r\n", buffer);
    s.write("STAT\r\n");
    const std::string stat = read_until(s, "\r\n", buffer);
    const size_t count = stat.rfind("+OK ", 0) == 0 ? std::stoul(stat.substr(4)) : 0;
    s.write("UIDL\r\n");
    read_until(s, "\r\n.\r\n", buffer);  // the "+OK" line and the list: its end follows a line end
    size_t fetched = 0;
    for (size_t n = 1; n <= count; ++n) {
        s.write(("RETR " + std::to_string(n) + "\r\n").c_str());
        const std::string message = read_until(s, "\r\n.\r\n", buffer);
        if (message.rfind("+OK", 0) == 0) ++fetched;
    }
    s.write("QUIT\r\n");
    read_until(s, "\r\n", buffer);
    return fetched;
}

// One user's mailbox of a Dovecot peer, holding `messages` in their order.
struct PeerMailbox {
    PeerMailbox(test::Pop3Peer& peer_, std::string user_, std::string password_,
                std::vector<std::string> messages_)
        : peer(peer_),
          user(std::move(user_)),
          password(std::move(password_)),
          messages(std::move(messages_)) {
        for (const std::string& raw : messages) peer.drop_message(user, raw);
    }
    // Puts the messages the last check deleted back into the mailbox.
    void refill() {
        std::map<std::string, int> missing;
        for (const std::string& raw : messages) ++missing[raw];
        for (const std::string& raw : peer.mailbox(user)) --missing[raw];
        for (const auto& [raw, count] : missing)
            for (int k = 0; k < count; ++k) peer.drop_message(user, raw);
    }
    size_t bare_download() const { return qf::bench::bare_download(peer.port(), user, password); }

    test::Pop3Peer& peer;
    std::string user;
    std::string password;
    std::vector<std::string> messages;
};

// The program's state for a check of one mailbox, as the program runs it: the real scoring chain
// with the program's settings and its network look-ups off (no DNS blacklist, URL or whois
// look-ups, no resolver), or a scorer that does nothing. The debug log is off, as by default.
struct CheckRig {
    CheckRig(bool scoring, const PeerMailbox& box) {
        test::use_real_client(m, folder, cycle);
        if (scoring) {
            cycle.set_scorer(scorer_);
        } else {
            cycle.set_scorer([](Main&, ScoringContext&) {});
        }
        load_own_marks(m, folder.store);
        m.settings.debug_log = 0;
        m.settings.filter_setting = "normal";
        m.settings.report_time = "8:00 AM";
        m.settings.keep_spam_for = 30;
        m.settings.use_blacklist = false;
        m.settings.lookup_urls = false;
        m.settings.use_whois = false;
        m.resolver = nullptr;
        m.us_or_aus = 1;
        m.schedule.trace_enabled = true;
        folder.add_account(1, "Home", "127.0.0.1", box.peer.port(), box.user, box.password);
    }

    // Every message is new again: no index, no archive files, no report, no list rows.
    void forget_messages() {
        for (const auto& e : std::filesystem::directory_iterator(folder.spam)) {
            const std::string name = e.path().filename().string();
            if (name.ends_with(".eml") || name == "index2.txt" || name == "report.txt")
                std::filesystem::remove(e.path());
        }
        m.index.message_index.clear();
        m.index.spam_records.clear();
        views.list.rows.clear();
        views.progress.labels.clear();
        views.tray.calls.clear();
        folder.store.save_setting("Profile1", "checked_before", "yes");  // every message is examined
    }

    double check_seconds() {
        forget_messages();
        const double cpu = thread_cpu_seconds();
        const double waited = runqueue_seconds();
        const auto start = Stopwatch::now();
        cycle.check_mail();
        const double wall = seconds_since(start);
        check_cpu_seconds = thread_cpu_seconds() - cpu;
        check_runqueue_seconds = runqueue_seconds() - waited;
        return wall;
    }

    // Messages of the last check recorded as spam and as clean.
    size_t recorded() const { return folder.spam_ids().size() + folder.clean_ids().size(); }

    SystemClock clock;
    QtEventPump pump{true};  // as the program's: a wait ends as soon as its answer is in
    SystemRandom random;
    Services services{clock, pump, random};
    Main m{services};
    test::CheckFolder folder;
    test::FakeCheckViews views;
    CheckCycle cycle{m, views.views()};
    double check_cpu_seconds = 0;       // processor time of the last check
    double check_runqueue_seconds = 0;  // time the last check was ready to run but had no processor
    double scorer_seconds = 0;          // the time of the scoring chain alone, added up
    Scorer scorer_ = [this](Main& mm, ScoringContext& ctx) {
        const auto start = Stopwatch::now();
        run_scoring_chain(mm, ctx);
        scorer_seconds += seconds_since(start);
    };
};

}  // namespace qf::bench
