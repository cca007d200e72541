// Loading the message index and asking it whether a message was looked at. The check loads the
// index once per check and asks once per message on the server, so both matter on a large index.
// The memory benchmark counts what the heap holds while and after the index is loaded.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_program.h"
#include "core/program_state.h"
#include "heap_count.h"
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

// The spam record of one message under 200000 bytes whose Subject repeats "qf_uniq".
std::string crafted_record(size_t repeats) {
    std::string subject = "Cheap ";
    for (size_t i = 0; i < repeats; ++i) subject += "qf_uniq";
    return qf::spam_record_text("UID-craftedqf_uniq17", "Home account", "Spammer <spam@example.com>", subject,
                                "Mon 6/2 3:05 PM ");
}

struct IndexFixture {
    explicit IndexFixture(size_t lines, size_t crafted_repeats = 0) {
        char tmpl[] = "/tmp/qf-index-bench-XXXXXX";
        folder = ::mkdtemp(tmpl);
        m.settings.spam_bin = folder;
        text = make_index(lines);
        if (crafted_repeats > 0) text += crafted_record(crafted_repeats);
        std::ofstream(folder + "/index2.txt", std::ios::binary) << text;
    }
    ~IndexFixture() { std::filesystem::remove_all(folder); }

    qf::bench::ProgramState state;
    qf::Main& m = state.m;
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

// The heap bytes the index needs at the peak of a load and holds afterwards, for an index of 75000
// lines with one crafted spam record whose Subject repeats "qf_uniq" the given number of times (0:
// none). Counters: peak_bytes, held_bytes, the index file's file_bytes, and held_per_file_byte.
void BM_MessageIndexMemory(benchmark::State& state) {
    IndexFixture f(75000, static_cast<size_t>(state.range(0)));
    int64_t peak = 0;
    int64_t held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.m.index.message_index = {};
        const int64_t before = heap::live.load();
        heap::peak.store(before);
        state.ResumeTiming();
        qf::loadmessageindex(f.m);
        benchmark::DoNotOptimize(f.m.index.message_index.size());
        peak = std::max(peak, heap::peak.load() - before);
        held = std::max(held, heap::live.load() - before);
    }
    const auto file_bytes = static_cast<double>(f.text.size());
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["held_bytes"] = static_cast<double>(held);
    state.counters["file_bytes"] = file_bytes;
    state.counters["held_per_file_byte"] = static_cast<double>(held) / file_bytes;
}
BENCHMARK(BM_MessageIndexMemory)->Arg(0)->Arg(2700)->Arg(27000)->Unit(benchmark::kMillisecond);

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
