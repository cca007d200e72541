// The whole check as the program runs it over crafted mail: for each shape of
// bench/crafted_messages.h, and for the normal message of the same size, a Dovecot mailbox on
// loopback holds kCopies copies of the message, each with a Message-ID of its own, and one check
// examines them all, with the program's POP3 client, its Qt event pump, the crash trace on, the real
// scoring chain with network rules off and recording stand-ins for the windows (as in
// check_cycle_bench). Between checks, untimed, what a check deleted goes back into the mailbox
// and a bare download lets Dovecot take it in.
//
//   BM_CheckCrafted/<shape>          the debug log off, as by default. Each iteration checks the
//                                    shape's mailbox, then the normal message's.
//   BM_CheckCraftedDebugLog/<shape>  the debug log on, written to the spam folder as the program
//                                    does. Each iteration checks the shape's mailbox with the log
//                                    on, the same mailbox with the log off, then the normal
//                                    message's mailbox with the log on.
//
// The benchmark's time is the check of the shape's mailbox. The counters are medians over the
// iterations: "check_ms" the check's time per message; "x_normal" its time over the normal
// message's check with the same log setting, and "normal_ms" that check per message;
// "x_log_off" (log on) the check over the same mailbox's check with the log off, and
// "log_off_ms" that check per message; "spam" the messages of the shape's check held as spam. A
// crafted message should cost at most a few times a normal one, and the debug log at most a few
// times the check without it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "check_rig_bench.h"
#include "crafted_messages.h"
#include "support/peers.h"

namespace {

using qf::bench::CheckRig;
using qf::bench::median;
using qf::bench::PeerMailbox;

constexpr int kCopies = 10;

const std::vector<qf::bench::CraftedMessage>& messages() {
    static const std::vector<qf::bench::CraftedMessage> v = qf::bench::crafted_messages();
    return v;
}

std::string user_of(size_t shape) { return "shape" + std::to_string(shape); }

qf::test::Pop3Peer& peer() {
    static qf::test::Pop3Peer instance = [] {
        qf::bench::app();
        qf::test::Pop3Options options;
        options.users.clear();
        for (size_t i = 0; i < messages().size(); ++i) options.users.push_back({user_of(i), "pw"});
        return qf::test::Pop3Peer(options);
    }();
    return instance;
}

// The copies of one shape's message: the same message under Message-IDs of their own.
std::vector<std::string> copies(const std::string& raw) {
    const std::string id = "Message-ID: <crafted-1@";
    std::vector<std::string> out;
    for (int k = 1; k <= kCopies; ++k) {
        std::string copy = raw;
        const size_t at = copy.find(id);
        if (at != std::string::npos) {
            copy.replace(at, id.size(), "Message-ID: <crafted-" + std::to_string(k) + "@");
        } else {
            copy = "Message-ID: <crafted-" + std::to_string(k) + "@example.test>\r\n" + copy;
        }
        out.push_back(std::move(copy));
    }
    return out;
}

// The mailbox of one shape, filled when first asked for.
PeerMailbox& mailbox(size_t shape) {
    static std::vector<std::unique_ptr<PeerMailbox>> boxes(messages().size());
    if (!boxes[shape])
        boxes[shape] =
            std::make_unique<PeerMailbox>(peer(), user_of(shape), "pw", copies(messages()[shape].raw));
    return *boxes[shape];
}

// One check of `box` with the debug log on or off; afterwards, untimed, the mailbox is as before.
struct Checked {
    double seconds = 0;
    size_t spam = 0;
    bool all_recorded = false;
};

Checked check(CheckRig& rig, PeerMailbox& box, bool debug_log) {
    rig.m.settings.debug_log = debug_log ? 1 : 0;
    Checked out;
    out.seconds = rig.check_seconds();
    out.spam = rig.folder.spam_ids().size();
    out.all_recorded = rig.recorded() == box.messages.size();
    box.refill();
    box.bare_download();
    return out;
}

void run(benchmark::State& state, size_t shape, bool debug_log) {
    PeerMailbox& box = mailbox(shape);
    PeerMailbox& normal_box = mailbox(0);
    CheckRig rig(true, box);
    CheckRig normal_rig(true, normal_box);
    // The debug log where the program keeps it, in the spam folder.
    for (CheckRig* r : {&rig, &normal_rig}) r->m.info.debug_log_path = r->folder.spam + "/log.txt";
    box.bare_download();  // Dovecot takes the new mail into its index first
    normal_box.bare_download();
    // Tables and converters loaded once, as in a running program.
    bool all_recorded = check(rig, box, false).all_recorded;
    all_recorded = check(normal_rig, normal_box, false).all_recorded && all_recorded;

    std::vector<double> check_s, normal_s, log_off_s, x_normal, x_log_off;
    size_t spam = 0;
    for (auto _ : state) {
        const Checked c = check(rig, box, debug_log);
        double off = 0;
        if (debug_log) {
            const Checked o = check(rig, box, false);
            all_recorded = all_recorded && o.all_recorded;
            off = o.seconds;
        }
        const Checked n = check(normal_rig, normal_box, debug_log);
        all_recorded = all_recorded && c.all_recorded && n.all_recorded;
        spam = c.spam;
        state.SetIterationTime(c.seconds);
        check_s.push_back(c.seconds);
        normal_s.push_back(n.seconds);
        x_normal.push_back(c.seconds / n.seconds);
        if (debug_log) {
            log_off_s.push_back(off);
            x_log_off.push_back(c.seconds / off);
        }
    }
    if (!all_recorded) state.SkipWithError("not every message was fetched and recorded");
    const double per_message_ms = 1e3 / static_cast<double>(box.messages.size());
    state.counters["check_ms"] = median(check_s) * per_message_ms;
    state.counters["normal_ms"] = median(normal_s) * per_message_ms;
    state.counters["x_normal"] = median(x_normal);
    if (debug_log) {
        state.counters["log_off_ms"] = median(log_off_s) * per_message_ms;
        state.counters["x_log_off"] = median(x_log_off);
    }
    state.counters["spam"] = static_cast<double>(spam);
}

const bool registered = [] {
    for (const bool debug_log : {false, true}) {
        const std::string family = debug_log ? "BM_CheckCraftedDebugLog/" : "BM_CheckCrafted/";
        for (size_t i = 0; i < messages().size(); ++i) {
            benchmark::RegisterBenchmark((family + messages()[i].name).c_str(),
                                         [i, debug_log](benchmark::State& s) { run(s, i, debug_log); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    }
    return true;
}();

}  // namespace
