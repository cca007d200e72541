// The whole check of ordinary mail with the rules that ask DNS switched on (the first link's host,
// and each relay address on a DNS blacklist zone), as the program runs it, while the DNS server
// drops every query, against the same check with a DNS server that answers every name. The
// mailbox holds the first 200 messages of the corpus's easy-ham-1 folder (those under 200,000
// bytes) in a Dovecot mailbox on loopback. Without the corpus (scripts/fetch-corpus,
// QUILLFEN_CORPUS_DIR) the benchmarks stop with an error.
//
// The check uses the program's POP3 client, its Qt event pump (which the look-ups' waits deliver
// events through), the crash trace, and the program's resolver settings (a first try of 2 s, two
// rounds, 4 s at most for one look-up); the debug log is off. The windows it talks to are recording
// stand-ins: hence "FakeViews" in the names.
//
// Each round times one check with the silent DNS (one server, or three as a system may list), then,
// untimed, one check with a DNS on loopback that answers every name with an address that is on no
// list. Counters (medians over the rounds): "check_ms" and "per_message_ms" of the timed check,
// "answering_ms" of the other, "x_answering" the first over the second; "questions" the questions
// the silent servers received in a check (the look-up's, then the one whether the DNS answers at
// all) and "lookups_answered" the look-ups the answering server was asked in one; "spam" the messages each check took for spam (the same with both).
// BM_CheckHam_AnsweringDns_FakeViews times the answering check alone.
//
// BM_CheckHam_SilentFirstOfThreeDns_FakeViews lists three servers, the first silent (a stale entry,
// as a laptop's list often has) and the other two answering every name, and each timed check
// starts with a new resolver, as the first check of a run: "silent_questions", "second_questions"
// and "third_questions" count the questions each server got in one check.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "check_rig_bench.h"
#include "mailcheck/check_cycle.h"
#include "platform/resolver.h"
#include "support/corpus.h"
#include "support/peers.h"

namespace {

using qf::bench::app;
using qf::bench::CheckRig;
using qf::bench::median;

constexpr size_t kMessages = 200;

std::vector<std::string> pick_messages() {
    std::vector<std::string> out;
    for (qf::test::CorpusMessage& c : qf::test::load_corpus_messages("easy-ham-1")) {
        if (c.raw.size() >= qf::kNotFetchedFrom) continue;
        out.push_back(std::move(c.raw));
        if (out.size() == kMessages) break;
    }
    return out;
}

struct Mailbox {
    Mailbox() : messages(pick_messages()) { app(); }
    std::vector<std::string> messages;
    qf::test::Pop3Peer peer;
    qf::bench::PeerMailbox box{peer, "alice", "alicepw", messages};
    // Every name has an address, on no list and in no listed network.
    qf::test::DnsPeer answering{{.extra_lines = {"address=/#/192.0.2.10"}}};
};

Mailbox& mailbox() {
    static Mailbox box;
    return box;
}

// A check of the mailbox with the rules that ask DNS on, through `dns_server`.
struct DnsRig {
    explicit DnsRig(const std::string& dns_server) : server(dns_server), rig(true, mailbox().box) {
        new_resolver();
        rig.m.settings.lookup_urls = true;
        rig.m.settings.use_blacklist = true;
        rig.m.settings.blacklist_server = "bl.example.test";
    }
    // Seconds of one check; what it deleted goes back into the mailbox afterwards, untimed.
    double check() {
        const double s = rig.check_seconds();
        spam = rig.folder.spam_ids().size();
        all_recorded = all_recorded && rig.recorded() == mailbox().messages.size();
        mailbox().box.refill();
        mailbox().box.bare_download();
        return s;
    }
    // A resolver as a run of the program starts with: nothing known yet of its servers.
    void new_resolver() {
        rig.m.resolver = nullptr;
        resolver = std::make_unique<qf::Resolver>(server);
        resolver->set_event_pump(&rig.pump);
        rig.m.resolver = resolver.get();
    }
    std::string server;
    std::unique_ptr<qf::Resolver> resolver;
    CheckRig rig;
    size_t spam = 0;
    bool all_recorded = true;
};

bool have_mailbox(benchmark::State& state) {
    if (mailbox().messages.size() < kMessages) {
        state.SkipWithError("the corpus is missing: run scripts/fetch-corpus (QUILLFEN_CORPUS_DIR)");
        return false;
    }
    return true;
}

// The times of a row's checks, each beside a check with a DNS that answers every name, in the
// same iteration.
struct BesideAnswering {
    std::vector<double> check_s, answering_s, ratio;
    // One iteration's check and the answering check beside it; the iteration's time is the check's.
    void add(benchmark::State& state, double check, double answering) {
        state.SetIterationTime(check);
        check_s.push_back(check);
        answering_s.push_back(answering);
        ratio.push_back(check / answering);
    }
};

// What every row checked beside the answering DNS gives: its times, and what it took for spam,
// which must be what the answering check took (and every message must be recorded).
void report_beside_answering(benchmark::State& state, const DnsRig& rig, const DnsRig& answering,
                             const BesideAnswering& times) {
    if (!rig.all_recorded || !answering.all_recorded) state.SkipWithError("not every message was recorded");
    if (rig.spam != answering.spam) state.SkipWithError("the DNS that does not answer changed a verdict");
    const double messages = static_cast<double>(mailbox().messages.size());
    state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * messages));
    state.counters["check_ms"] = median(times.check_s) * 1e3;
    state.counters["per_message_ms"] = median(times.check_s) * 1e3 / messages;
    state.counters["answering_ms"] = median(times.answering_s) * 1e3;
    state.counters["x_answering"] = median(times.ratio);
    state.counters["spam"] = static_cast<double>(rig.spam);
}

void silent_dns_check(benchmark::State& state, int servers) {
    if (!have_mailbox(state)) return;
    Mailbox& box = mailbox();
    std::vector<std::unique_ptr<qf::test::BlackHoleDns>> holes;
    std::string list;
    for (int i = 0; i < servers; ++i) {
        holes.push_back(std::make_unique<qf::test::BlackHoleDns>());
        list += (i > 0 ? "," : "") + holes.back()->server();
    }
    const auto questions = [&holes] {
        int n = 0;
        for (auto& h : holes) n += h->questions_received();
        return n;
    };
    DnsRig silent(list);
    DnsRig answering(box.answering.server());
    box.box.bare_download();
    BesideAnswering times;
    std::vector<double> asked, answered;
    for (auto _ : state) {
        const int before = questions();
        const double check = silent.check();
        asked.push_back(questions() - before);
        const size_t queries_before = box.answering.queries().size();
        const double other = answering.check();
        answered.push_back(static_cast<double>(box.answering.queries().size() - queries_before));
        times.add(state, check, other);
    }
    report_beside_answering(state, silent, answering, times);
    state.counters["questions"] = median(asked);
    state.counters["lookups_answered"] = median(answered);
}

void BM_CheckHam_SilentDns_FakeViews(benchmark::State& state) { silent_dns_check(state, 1); }
void BM_CheckHam_ThreeSilentDns_FakeViews(benchmark::State& state) { silent_dns_check(state, 3); }

void BM_CheckHam_SilentFirstOfThreeDns_FakeViews(benchmark::State& state) {
    if (!have_mailbox(state)) return;
    Mailbox& box = mailbox();
    qf::test::BlackHoleDns hole;
    qf::test::DnsPeer second{{.extra_lines = {"address=/#/192.0.2.10"}}};
    qf::test::DnsPeer third{{.extra_lines = {"address=/#/192.0.2.10"}}};
    DnsRig mixed(hole.server() + "," + second.server() + "," + third.server());
    DnsRig answering(box.answering.server());
    box.box.bare_download();
    BesideAnswering times;
    std::vector<double> silent_q, second_q, third_q;
    for (auto _ : state) {
        mixed.new_resolver();
        const int hole_before = hole.questions_received();
        const size_t second_before = second.queries().size();
        const size_t third_before = third.queries().size();
        const double check = mixed.check();
        silent_q.push_back(hole.questions_received() - hole_before);
        const double other = answering.check();
        // Read after the other check: dnsmasq's log has caught up by then.
        second_q.push_back(static_cast<double>(second.queries().size() - second_before));
        third_q.push_back(static_cast<double>(third.queries().size() - third_before));
        times.add(state, check, other);
    }
    report_beside_answering(state, mixed, answering, times);
    state.counters["silent_questions"] = median(silent_q);
    state.counters["second_questions"] = median(second_q);
    state.counters["third_questions"] = median(third_q);
}

void BM_CheckHam_AnsweringDns_FakeViews(benchmark::State& state) {
    if (!have_mailbox(state)) return;
    Mailbox& box = mailbox();
    DnsRig answering(box.answering.server());
    box.box.bare_download();
    std::vector<double> check_s;
    for (auto _ : state) {
        const double check = answering.check();
        state.SetIterationTime(check);
        check_s.push_back(check);
    }
    if (!answering.all_recorded) state.SkipWithError("not every message was recorded");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * box.messages.size()));
    state.counters["check_ms"] = median(check_s) * 1e3;
    state.counters["per_message_ms"] = median(check_s) * 1e3 / static_cast<double>(box.messages.size());
    state.counters["spam"] = static_cast<double>(answering.spam);
}

}  // namespace

BENCHMARK(BM_CheckHam_AnsweringDns_FakeViews)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CheckHam_SilentDns_FakeViews)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CheckHam_ThreeSilentDns_FakeViews)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_CheckHam_SilentFirstOfThreeDns_FakeViews)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
