// The country tables for one message: 8 relay addresses and the address of the first URL, each
// through all fifteen tables, with every block at its full length: the program's own networks,
// and where a block's list is not complete yet, networks of random shape up to its declared count
// (13,155 in all). The target is well under a millisecond per message, with the crash trace
// taking the tables' log lines as the program runs. The walk over every network is measured
// beside it for comparison.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "bench_program.h"
#include "rules/countries/country_tables.h"

namespace {

using qf::BlockWalk;
using qf::CountryBlock;
using qf::CountryTable;
using qf::NetworkEntry;
using qf::OpenRange;

// The fifteen tables with the real frames, texts, marks and networks, every block filled up to
// its declared count with generated networks where its list is still short.
class FullSizeTables {
  public:
    explicit FullSizeTables(uint32_t seed) {
        std::mt19937 rng(seed);
        const auto real = qf::country_tables();
        blocks_.resize(real.size());
        for (size_t t = 0; t < real.size(); ++t) {
            for (const CountryBlock& b : real[t].blocks) {
                auto& entries = entries_.emplace_back(
                    std::make_unique<std::vector<NetworkEntry>>(b.entries.begin(), b.entries.end()));
                while (static_cast<int>(entries->size()) < b.declared_entries)
                    entries->push_back(random_network(rng));
                real_ += b.entries.size();
                auto& ranges =
                    ranges_.emplace_back(std::make_unique<std::vector<OpenRange>>(entries->size()));
                ranges->resize(qf::merge_open_ranges(*entries, *ranges));
                CountryBlock copy = b;
                copy.entries = *entries;
                copy.ranges = *ranges;
                blocks_[t].push_back(copy);
            }
        }
        for (size_t t = 0; t < real.size(); ++t) {
            CountryTable copy = real[t];
            copy.blocks = blocks_[t];
            tables_.push_back(copy);
        }
    }

    std::span<const CountryTable> tables() const { return tables_; }

    size_t real_network_count() const { return real_; }

    size_t network_count() const {
        size_t n = 0;
        for (const auto& e : entries_) n += e->size();
        return n;
    }

    // An address just inside a random network of a random block.
    double address_inside(std::mt19937& rng) const {
        const auto& list = *entries_[rng() % entries_.size()];
        return qf::network_base(list[rng() % list.size()]) + 1;
    }

  private:
    static NetworkEntry random_network(std::mt19937& rng) {
        // Mostly /16 to /22, as in the real lists, now and then a wide one.
        static constexpr uint8_t kPrefixes[] = {8,  12, 14, 15, 16, 16, 17, 18,
                                                18, 19, 19, 19, 20, 20, 21, 22};
        const uint8_t prefix = kPrefixes[rng() % std::size(kPrefixes)];
        uint32_t base = static_cast<uint32_t>(rng());
        base &= prefix == 0 ? 0 : ~((uint32_t{1} << (32 - prefix)) - 1);
        return {static_cast<uint8_t>(base >> 24), static_cast<uint8_t>(base >> 16),
                static_cast<uint8_t>(base >> 8), static_cast<uint8_t>(base), prefix};
    }

    std::vector<std::unique_ptr<std::vector<NetworkEntry>>> entries_;
    std::vector<std::unique_ptr<std::vector<OpenRange>>> ranges_;
    std::vector<std::vector<CountryBlock>> blocks_;
    std::vector<CountryTable> tables_;
    size_t real_ = 0;
};

void run_message(benchmark::State& state, BlockWalk walk) {
    static const FullSizeTables tables(7);
    std::mt19937 rng(11);
    std::vector<double> addresses;
    for (int i = 0; i < 9; ++i)
        addresses.push_back(i % 3 == 0 ? tables.address_inside(rng) : static_cast<double>(rng()));

    qf::bench::SpamFolder folder;
    qf::bench::ProgramState program;
    qf::Main& m = program.m;
    qf::bench::trace_on_as_run(m, folder.path);  // every "non-..." line goes to the crash trace
    m.us_or_aus = 1;  // the tables run only for English-speaking users; nothing is skipped
    for (auto _ : state) {
        m.message.spam_index = 0;
        m.message.purge_flag = false;
        m.message.any_network_hit = false;
        for (const double x : addresses) qf::run_country_tables(m, tables.tables(), x, walk);
        benchmark::DoNotOptimize(m.message.spam_index);
    }
    state.counters["networks"] = static_cast<double>(tables.network_count());
    state.counters["real_networks"] = static_cast<double>(tables.real_network_count());
}

void BM_CountryTablesPerMessage(benchmark::State& state) { run_message(state, BlockWalk::kRanges); }
void BM_CountryTablesPerMessageEveryNetwork(benchmark::State& state) {
    run_message(state, BlockWalk::kEveryNetwork);
}

}  // namespace

BENCHMARK(BM_CountryTablesPerMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CountryTablesPerMessageEveryNetwork)->Unit(benchmark::kMicrosecond);
