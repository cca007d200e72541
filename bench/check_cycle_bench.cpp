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

#include <string>
#include <vector>

#include "check_rig_bench.h"
#include "core/program_state.h"
#include "mailcheck/check_cycle.h"
#include "mailcheck/examine_message.h"
#include "mailcheck/scoring_chain.h"
#include "platform/message_parser.h"
#include "support/corpus.h"
#include "support/peers.h"

namespace {

using qf::bench::app;
using qf::bench::CheckRig;
using qf::bench::median;
using qf::bench::seconds_since;
using Clock = qf::bench::Stopwatch;

constexpr size_t kMessages = 1000;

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
    Mailbox() : messages(pick_messages()) { app(); }
    std::vector<std::string> messages;
    qf::test::Pop3Peer peer;
    qf::bench::PeerMailbox box{peer, "alice", "alicepw", messages};
};

Mailbox& mailbox() {
    static Mailbox box;
    return box;
}

// The chain's own work on every message: parsed, its texts made, scored.
double chain_seconds(CheckRig& rig, const std::vector<std::string>& messages) {
    qf::MessageParser parser;
    const auto start = Clock::now();
    for (const std::string& raw : messages) {
        qf::start_message_state(rig.m);
        parser.RawContent(raw);
        qf::score_parsed_message(rig.m, parser, nullptr, rig.scorer_);
    }
    return seconds_since(start);
}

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
    CheckRig rig(false, box.box);
    box.box.bare_download();  // Dovecot takes the new mail into its index first
    std::vector<double> check_s, check_cpu_s, check_runqueue_s, bare_s, ratio;
    bool all_recorded = true;
    for (auto _ : state) {
        const double check = rig.check_seconds();
        check_cpu_s.push_back(rig.check_cpu_seconds);
        check_runqueue_s.push_back(rig.check_runqueue_seconds);
        all_recorded = all_recorded && rig.folder.clean_ids().size() == box.messages.size();
        const auto start = Clock::now();
        const size_t fetched = box.box.bare_download();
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
    CheckRig rig(true, box.box);
    box.box.bare_download();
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
        box.box.refill();
        box.box.bare_download();

        const auto start = Clock::now();
        const size_t fetched = box.box.bare_download();
        const double bare = seconds_since(start);
        all_fetched = all_fetched && fetched == box.messages.size();
        rig.scorer_seconds = 0;
        const double chain = chain_seconds(rig, box.messages);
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
