// The options dialog opens and closes with the user's sender lists: loading 10,000 known senders
// into the editor (read, sorted, shown) and storing them with OK must not keep the user waiting.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "core/numbered_lists.h"
#include "core/program_state.h"
#include "platform/settings_store.h"
#include "setup/options_dialog.h"
#include "support/fake_options_view.h"
#include "support/fakes.h"

namespace {

constexpr int kEntries = 10000;

struct Filled {
    QTemporaryDir dir;
    qf::SettingsStore store{dir.filePath("settings.ini").toStdString()};
    qf::test::TestMain tm;
    qf::test::FakeOptionsView view;
    qf::OptionsDialog options{tm.m, view, nullptr, qf::OptionsPlatform{}};
    Filled() {
        tm.m.store = &store;
        std::vector<std::string> senders;
        senders.reserve(kEntries);
        // Stored in no particular order, as years of additions leave them.
        for (int i = 0; i < kEntries; ++i)
            senders.push_back("sender" + std::to_string((i * 7919) % kEntries) + "@example" +
                              std::to_string(i % 97) + ".org");
        qf::write_numbered_list(store, qf::NumberedList::known_senders, senders);
        std::vector<std::string> bad(senders.begin(), senders.begin() + 3000);
        qf::write_numbered_list(store, qf::NumberedList::known_bad_senders, bad);
    }
};

void BM_LoadOptionsWith10000Senders(benchmark::State& state) {
    Filled f;
    for (auto _ : state) {
        f.options.load_options();
        benchmark::DoNotOptimize(f.view.items[qf::OptionsList::known_senders_list].size());
    }
}
BENCHMARK(BM_LoadOptionsWith10000Senders)->Unit(benchmark::kMillisecond);

void BM_OkWith10000Senders(benchmark::State& state) {
    Filled f;
    f.options.load_options();
    for (auto _ : state) f.options.save_options();
}
BENCHMARK(BM_OkWith10000Senders)->Unit(benchmark::kMillisecond);

}  // namespace
