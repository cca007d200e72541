// The whole check as the program runs it against a bare download of the same messages, over real
// mail: 1,000 messages of the public corpus in a Dovecot mailbox on loopback. The messages are
// those the check fetches (under 200,000 bytes), taken evenly over the whole corpus, so ham and
// spam come in the corpus's own mix; a corpus of fewer such messages is used over again until
// there are 1,000. Without the corpus (scripts/fetch-corpus, QUILLFEN_CORPUS_DIR) the benchmarks
// stop with an error.
//
// The check uses the program's POP3 client, the program's Qt event pump (its waits wake as soon as
// an answer is in) and the crash trace, on as after start-up, in the spam folder; the debug log is
// off, as by default. The windows it talks to (progress window, tray, spam list) are recording
// stand-ins: hence "FakeViews" in the names.
//
// One process runs round after round: one check, then one bare download as a mail client makes
// it (log on, STAT, the UIDL list, RETR every message in turn, QUIT; nothing is done with a
// message but keep it until the next one comes), read with a plain blocking socket.
// The figures are medians over the rounds: the check's time over the bare download's ("x_bare"),
// and each time in ms. "check_cpu_ms" is the processor time of the check's thread, and
// "check_runqueue_ms" the time it was ready to run but the machine gave it no processor: on a
// busy machine that time is in every figure, the check's more than the bare download's.
//
// BM_CheckVsBare_ScoringOff_FakeViews: the scorer is a no-op, so every message is fetched,
//   parsed, filled, logged and recorded clean. Target: x_bare <= 1.5.
// BM_CheckVsBare_NetworkRulesOff_FakeViews: the real scoring chain with the program's settings,
//   its network look-ups off (no DNS blacklist, URL or whois look-ups, no resolver). Spam is
//   archived, recorded and deleted as always; between rounds, untimed, the deleted messages go
//   back into the mailbox and a bare download lets Dovecot take them in. Each round also times
//   the chain's own work on the same messages in the same process, with the same trace: each
//   message parsed, its texts made and scored ("chain_ms"; "scorer_ms" is the scorer alone
//   within it). Target: the check within the download plus that, x_bare_plus_chain <= 1.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/own_marks.h"
#include "core/program_state.h"
#include "mailcheck/check_cycle.h"
#include "mailcheck/check_rig.h"
#include "mailcheck/examine_message.h"
#include "mailcheck/pop3_requests.h"
#include "mailcheck/scoring_chain.h"
#include "platform/message_parser.h"
#include "platform/services.h"
#include "support/corpus.h"
#include "support/peers.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMessages = 1000;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Time the calling thread so far waited for a processor while it was ready to run (the machine's
// other work), in seconds; 0 where the kernel does not tell.
double runqueue_seconds() {
    std::ifstream in("/proc/thread-self/schedstat");
    double cpu_ns = 0, wait_ns = 0;
    in >> cpu_ns >> wait_ns;
    return wait_ns / 1e9;
}

// Processor time of the calling thread so far, in seconds.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 != 0 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "check_cycle_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// The messages of the mailbox, in the order they were put there.
std::vector<std::string> pick_messages() {
    std::vector<std::string> all = qf::test::load_corpus();
    std::erase_if(all, [](const std::string& raw) { return raw.size() >= qf::kNotFetchedFrom; });
    std::vector<std::string> out;
    if (all.empty()) return out;
    out.reserve(kMessages);
    for (size_t i = 0; i < kMessages; ++i) {
        const size_t at = all.size() >= kMessages ? i * all.size() / kMessages : i % all.size();
        out.push_back(all[at]);
    }
    return out;
}

struct Mailbox {
    Mailbox() : messages(pick_messages()) {
        app();
        for (const std::string& raw : messages) peer.drop_message("alice", raw);
    }
    // Puts the messages the last check deleted back into the mailbox.
    void refill() {
        std::map<std::string, int> missing;
        for (const std::string& raw : messages) ++missing[raw];
        for (const std::string& raw : peer.mailbox("alice")) --missing[raw];
        for (const auto& [raw, count] : missing)
            for (int k = 0; k < count; ++k) peer.drop_message("alice", raw);
    }
    std::vector<std::string> messages;
    qf::test::Pop3Peer peer;
};

Mailbox& mailbox() {
    static Mailbox box;
    return box;
}

// A reply from `s` up to and including `end`, taken from the front of `buffer`.
std::string read_until(QTcpSocket& s, std::string_view end, std::string& buffer) {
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
size_t bare_download(uint16_t port) {
    QTcpSocket s;
    s.connectToHost("127.0.0.1", port);
    if (!s.waitForConnected(10000)) return 0;
    std::string buffer;
    read_until(s, "\r\n", buffer);
    s.write("USER alice\r\n");
    read_until(s, "\r\n", buffer);
    s.write("PASS alicepw\r\n");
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

// The program's state for a check of the benchmark's mailbox, as the program runs it.
struct CheckRig {
    explicit CheckRig(bool scoring) {
        qf::test::use_real_client(m, folder, cycle);
        if (scoring) {
            cycle.set_scorer(scorer_);
        } else {
            cycle.set_scorer([](qf::Main&, qf::ScoringContext&) {});
        }
        qf::load_own_marks(m, folder.store);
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
        folder.add_account(1, "Home", "127.0.0.1", mailbox().peer.port(), "alice", "alicepw");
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
        const auto start = Clock::now();
        cycle.check_mail();
        const double wall = seconds_since(start);
        check_cpu_seconds = thread_cpu_seconds() - cpu;
        check_runqueue_seconds = runqueue_seconds() - waited;
        return wall;
    }

    // The chain's own work on every message: parsed, its texts made, scored.
    double chain_seconds(const std::vector<std::string>& messages) {
        qf::MessageParser parser;
        const auto start = Clock::now();
        for (const std::string& raw : messages) {
            qf::start_message_state(m);
            parser.RawContent(raw);
            qf::score_parsed_message(m, parser, nullptr, scorer_);
        }
        return seconds_since(start);
    }

    qf::SystemClock clock;
    qf::QtEventPump pump{true};  // as the program's: a wait ends as soon as its answer is in
    qf::SystemRandom random;
    qf::Services services{clock, pump, random};
    qf::Main m{services};
    qf::test::CheckFolder folder;
    qf::test::FakeCheckViews views;
    qf::CheckCycle cycle{m, views.views()};
    double check_cpu_seconds = 0;       // processor time of the last check
    double check_runqueue_seconds = 0;  // time the last check was ready to run but had no processor
    double scorer_seconds = 0;          // the time of the scoring chain alone, added up
    qf::Scorer scorer_ = [this](qf::Main& mm, qf::ScoringContext& ctx) {
        const auto start = Clock::now();
        qf::run_scoring_chain(mm, ctx);
        scorer_seconds += seconds_since(start);
    };
};

bool have_mailbox(benchmark::State& state) {
    if (mailbox().messages.empty()) {
        state.SkipWithError("the corpus is missing: run scripts/fetch-corpus (QUILLFEN_CORPUS_DIR)");
        return false;
    }
    return true;
}

void BM_CheckVsBare_ScoringOff_FakeViews(benchmark::State& state) {
    if (!have_mailbox(state)) return;
    Mailbox& box = mailbox();
    const uint16_t port = box.peer.port();
    CheckRig rig(false);
    bare_download(port);  // Dovecot takes the new mail into its index first
    std::vector<double> check_s, check_cpu_s, check_runqueue_s, bare_s, ratio;
    bool all_recorded = true;
    for (auto _ : state) {
        const double check = rig.check_seconds();
        check_cpu_s.push_back(rig.check_cpu_seconds);
        check_runqueue_s.push_back(rig.check_runqueue_seconds);
        all_recorded = all_recorded && rig.folder.clean_ids().size() == box.messages.size();
        const auto start = Clock::now();
        const size_t fetched = bare_download(port);
        const double bare = seconds_since(start);
        all_recorded = all_recorded && fetched == box.messages.size();
        state.SetIterationTime(check);
        check_s.push_back(check);
        bare_s.push_back(bare);
        ratio.push_back(check / bare);
    }
    if (!all_recorded) state.SkipWithError("not every message was fetched and recorded");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * box.messages.size()));
    state.counters["check_ms"] = median(check_s) * 1e3;
    state.counters["check_cpu_ms"] = median(check_cpu_s) * 1e3;
    state.counters["check_runqueue_ms"] = median(check_runqueue_s) * 1e3;
    state.counters["bare_ms"] = median(bare_s) * 1e3;
    state.counters["x_bare"] = median(ratio);
}

void BM_CheckVsBare_NetworkRulesOff_FakeViews(benchmark::State& state) {
    if (!have_mailbox(state)) return;
    Mailbox& box = mailbox();
    const uint16_t port = box.peer.port();
    CheckRig rig(true);
    bare_download(port);
    std::vector<double> check_s, check_cpu_s, check_runqueue_s, bare_s, chain_s, scorer_s, ratio, ratio_chain;
    size_t spam = 0;
    bool all_fetched = true;
    for (auto _ : state) {
        rig.scorer_seconds = 0;
        const double check = rig.check_seconds();
        const double scorer_in_check = rig.scorer_seconds;
        check_cpu_s.push_back(rig.check_cpu_seconds);
        check_runqueue_s.push_back(rig.check_runqueue_seconds);
        spam = rig.folder.spam_ids().size();
        all_fetched = all_fetched &&
                      rig.folder.spam_ids().size() + rig.folder.clean_ids().size() == box.messages.size();
        box.refill();
        bare_download(port);

        const auto start = Clock::now();
        const size_t fetched = bare_download(port);
        const double bare = seconds_since(start);
        all_fetched = all_fetched && fetched == box.messages.size();
        rig.scorer_seconds = 0;
        const double chain = rig.chain_seconds(box.messages);
        state.SetIterationTime(check);
        check_s.push_back(check);
        bare_s.push_back(bare);
        chain_s.push_back(chain);
        scorer_s.push_back(scorer_in_check);
        ratio.push_back(check / bare);
        ratio_chain.push_back(check / (bare + chain));
    }
    if (!all_fetched) state.SkipWithError("not every message was fetched and recorded");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * box.messages.size()));
    state.counters["check_ms"] = median(check_s) * 1e3;
    state.counters["bare_ms"] = median(bare_s) * 1e3;
    state.counters["check_cpu_ms"] = median(check_cpu_s) * 1e3;
    state.counters["check_runqueue_ms"] = median(check_runqueue_s) * 1e3;
    state.counters["chain_ms"] = median(chain_s) * 1e3;
    state.counters["scorer_ms"] = median(scorer_s) * 1e3;
    state.counters["spam"] = static_cast<double>(spam);
    state.counters["x_bare"] = median(ratio);
    state.counters["x_bare_plus_chain"] = median(ratio_chain);
}

}  // namespace

BENCHMARK(BM_CheckVsBare_ScoringOff_FakeViews)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_CheckVsBare_NetworkRulesOff_FakeViews)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
