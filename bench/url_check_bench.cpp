// The URL check's own work for one message, without its look-ups (no resolver, whois off): the
// body made ready for the address search, the first address found, the structural rules and the
// 81 table rows. Bodies of a typical size and of the largest fetched size, with many addresses.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_program.h"
#include "platform/whois_socket.h"
#include "scoring/url_check.h"
#include "scoring/whois_lookup.h"

namespace {

std::string body_of(size_t bytes) {
    std::string body;
    for (int i = 0; body.size() < bytes; ++i) {
        body += "Dear friend,\r\nsee  http://www" + std::to_string(i % 97) +
                ".offers.example/click.php?id=123&ref=x for  more.\r\n"
                "Lots of words around the address, and a  second line of text here.\r\n";
    }
    return body;
}

void run(benchmark::State& state, bool gate_open) {
    qf::bench::ProgramState p;
    qf::Main& m = p.m;
    m.settings.lookup_urls = gate_open;
    m.us_or_aus = 1;
    m.message.senderdomain = "sender.example";
    m.account.users_email = "me@home.example";
    qf::whois_session(m).winsock1 = std::make_shared<qf::WhoisSocket>(qf::WhoisRelay{});
    const std::string body = body_of(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        m.message.raw_text = body;
        m.message.spam_index = 0;
        qf::check_urls(m);
        benchmark::DoNotOptimize(m.message.spam_index);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_UrlCheckGateClosed(benchmark::State& state) { run(state, false); }
void BM_UrlCheckRulesOnly(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_UrlCheckGateClosed)->Arg(5000)->Arg(200000);
BENCHMARK(BM_UrlCheckRulesOnly)->Arg(5000)->Arg(200000);

}  // namespace
