// Loading the message index and asking it whether a message was looked at. The check loads the
// index once per account and asks once per message on the server, so both matter on a large index.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/main_window.h"
#include "mailcheck/message_index.h"
#include "platform/services.h"

namespace {

// An index of about `lines` lines: four clean records to one spam record, and some damage (binary
// bytes, CR without LF, a cut-off record) every thousand records.
std::string make_index(size_t lines) {
    std::string text;
    size_t count = 0;
    for (size_t n = 0; count < lines; ++n) {
        const std::string id =
            "UID" + std::to_string(n * 7919) + "-AbCdEfqf_uniq" + std::to_string(n % 100001);
        if (n % 5 == 4) {
            text += qf::spam_record_text(id, "Home account", "Spammer <spam@example.com>",
                                         "A subject line of typical length for spam", "Mon 6/2 3:05 PM ");
            count += 6;
        } else {
            text += qf::clean_record_text(id);
            count += 5;
        }
        if (n % 1000 == 999) {
            text += std::string("\xff\xfe\x01 binary\rqfstartmsg\r\ncut", 26) + "\r\n";
            count += 2;
        }
    }
    return text;
}

struct IndexFixture {
    explicit IndexFixture(size_t lines) {
        char tmpl[] = "/tmp/qf-index-bench-XXXXXX";
        folder = ::mkdtemp(tmpl);
        m.settings.spam_bin = folder;
        text = make_index(lines);
        std::ofstream(folder + "/index2.txt", std::ios::binary) << text;
    }
    ~IndexFixture() { std::filesystem::remove_all(folder); }

    qf::SystemClock clock;
    qf::QtEventPump pump;
    qf::SystemRandom random;
    qf::Services services{clock, pump, random};
    qf::Main m{services};
    std::string folder;
    std::string text;
};

void BM_LoadMessageIndex(benchmark::State& state) {
    IndexFixture f(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        qf::loadmessageindex(f.m);
        benchmark::DoNotOptimize(f.m.index.message_index.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_LoadMessageIndex)->Arg(75000)->Arg(200000)->Unit(benchmark::kMillisecond);

// One pass over 3000 messages left on the server: half of them known, half new.
void BM_SearchIndex(benchmark::State& state) {
    IndexFixture f(200000);
    qf::loadmessageindex(f.m);
    std::vector<std::string> ids;
    for (size_t n = 0; n < 3000; ++n)
        ids.push_back("UID" + std::to_string((n % 2 ? n : n + 1000000) * 7919) + "-AbCdEf");
    for (auto _ : state) {
        int found = 0;
        for (const auto& id : ids) found += f.m.index.message_index.count(id) != 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 3000);
}
BENCHMARK(BM_SearchIndex)->Unit(benchmark::kMicrosecond);

// The same pass as a plain substring search over the index text, for comparison.
void BM_SearchIndexAsTextSearch(benchmark::State& state) {
    IndexFixture f(200000);
    std::vector<std::string> ids;
    for (size_t n = 0; n < 30; ++n)
        ids.push_back("\nUID" + std::to_string((n % 2 ? n : n + 1000000) * 7919) + "-AbCdEfqf_uniq");
    for (auto _ : state) {
        int found = 0;
        for (const auto& id : ids) found += f.text.find(id) != std::string::npos;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 30);
}
BENCHMARK(BM_SearchIndexAsTextSearch)->Unit(benchmark::kMillisecond);

}  // namespace
