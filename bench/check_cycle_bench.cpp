// A whole check over 1000 new messages on the local Dovecot (scoring off: every message is
// fetched, parsed, filled and recorded clean), against a bare POP3 download of the same 1000
// messages (log on, RETR each one in turn, QUIT). The check's counter "x_bare" is its time over
// the bare download's: the overhead of checking over the transfer itself. Target: below 1.5.
// BM_BareDownload/1 asks each message's id and size alone before the message (UIDL n, LIST n,
// RETR n), as the check did before its client fetched the whole id and size lists once per
// session; it shows what those two round trips per message cost.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <filesystem>
#include <memory>
#include <string>

#include "core/program_state.h"
#include "mailcheck/check_cycle.h"
#include "mailcheck/check_rig.h"
#include "mailcheck/pop3_requests.h"
#include "platform/message_parser.h"
#include "platform/services.h"
#include "support/peers.h"

namespace {

constexpr int kMessages = 1000;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "check_cycle_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// A message of about 3 KB: a few relays, a plain text body of ordinary lines.
std::string bench_message(int n) {
    std::string m =
        "Received: from relay" + std::to_string(n % 7) + ".example.test (relay.example.test [192.0.2." +
        std::to_string(n % 250) + "])\r\n\tby mx.home.test; Tue, 3 Jun 2025 09:14:02 +0000\r\n" +
        "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) + "@example.test>\r\n" +
        "To: alice@home.test\r\nSubject: Message number " + std::to_string(n) + "\r\nMessage-ID: <" +
        std::to_string(n) + "@example.test>\r\nDate: Tue, 3 Jun 2025 09:14:00 +0000\r\n\r\n";
    for (int line = 0; line < 40; ++line)
        m += "Line " + std::to_string(line) +
             " of an ordinary message body, long enough to look like text.\r\n";
    return m;
}

struct Mailbox {
    Mailbox() {
        app();
        for (int n = 1; n <= kMessages; ++n) peer.drop_message("alice", bench_message(n));
    }
    qf::test::Pop3Peer peer;
};

Mailbox& mailbox() {
    static Mailbox box;
    return box;
}

std::string read_until(QTcpSocket& s, const std::string& end, std::string& buffer) {
    size_t at;
    while ((at = buffer.find(end)) == std::string::npos) {
        if (!s.waitForReadyRead(10000)) return {};
        buffer += s.readAll().toStdString();
    }
    std::string out = buffer.substr(0, at + end.size());
    buffer.erase(0, at + end.size());
    return out;
}

// Logs on and fetches every message once, one command at a time; the bytes fetched. With
// `id_and_size` each message's id and size are asked first (UIDL n, LIST n), as the check asks.
size_t bare_download(uint16_t port, bool id_and_size = false) {
    QTcpSocket s;
    s.connectToHost("127.0.0.1", port);
    if (!s.waitForConnected(10000)) return 0;
    std::string buffer;
    read_until(s, "\r\n", buffer);
    s.write("USER alice\r\n");
    read_until(s, "\r\n", buffer);
    s.write("PASS alicepw\r\n");
    read_until(s, "\r\n", buffer);
    size_t bytes = 0;
    for (int n = 1; n <= kMessages; ++n) {
        if (id_and_size) {
            s.write(("UIDL " + std::to_string(n) + "\r\n").c_str());
            read_until(s, "\r\n", buffer);
            s.write(("LIST " + std::to_string(n) + "\r\n").c_str());
            read_until(s, "\r\n", buffer);
        }
        s.write(("RETR " + std::to_string(n) + "\r\n").c_str());
        bytes += read_until(s, "\r\n.\r\n", buffer).size();
    }
    s.write("QUIT\r\n");
    read_until(s, "\r\n", buffer);
    return bytes;
}

double bare_seconds() {
    static const double seconds = [] {
        bare_download(mailbox().peer.port());  // Dovecot reads the new mail into its index first
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 3; ++i) bare_download(mailbox().peer.port());
        return t.nsecsElapsed() / 3e9;
    }();
    return seconds;
}

void BM_BareDownload(benchmark::State& state) {
    const uint16_t port = mailbox().peer.port();
    bare_seconds();
    size_t bytes = 0;
    for (auto _ : state) bytes = bare_download(port, state.range(0) != 0);
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The check as measured: scoring off, the debug log off; with range(0) = 1 also the crash trace
// on, as the program runs by default (every log line also goes to qf.tmp).
void BM_CheckPass(benchmark::State& state) {
    const uint16_t port = mailbox().peer.port();
    const double bare = bare_seconds();
    qf::SystemClock clock;
    qf::QtEventPump pump(true);
    qf::SystemRandom random;
    qf::Services services{clock, pump, random};
    qf::Main m(services);
    qf::test::CheckFolder folder;
    qf::test::FakeCheckViews views;
    qf::CheckCycle cycle(m, views.views());
    qf::test::use_real_client(m, folder, cycle);
    cycle.set_scorer([](qf::Main&, qf::ScoringContext&) {});  // scoring off
    m.settings.debug_log = 0;
    m.schedule.trace_enabled = state.range(0) != 0;
    folder.add_account(1, "Home", "127.0.0.1", port, "alice", "alicepw");
    folder.store.save_setting("Profile1", "checked_before", "yes");  // every message is examined

    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(folder.spam + "/index2.txt");  // every message is new again
        m.index.message_index.clear();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        cycle.check_mail();
        total += t.nsecsElapsed() / 1e9;
    }
    if (folder.clean_ids().size() != static_cast<size_t>(kMessages))
        state.SkipWithError("not every message was recorded");
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.counters["x_bare"] = total / static_cast<double>(state.iterations()) / bare;
}

}  // namespace

// /0: RETR only; /1: UIDL n, LIST n and RETR n for each message.
BENCHMARK(BM_BareDownload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// /0: the check's own cost; /1: with the crash trace on.
BENCHMARK(BM_CheckPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
