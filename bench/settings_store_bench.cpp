// Reading settings is on the check's path: every examined message reads the four user lists.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "platform/settings_store.h"
#include "core/numbered_lists.h"

namespace {

// Holds a settings store in a fresh temporary folder, filled with 3000 known senders and one
// global value. The folder is declared before the store so that it exists when the store's file
// path is taken.
struct Filled {
    QTemporaryDir dir;
    qf::SettingsStore store{dir.filePath("settings.ini").toStdString()};
    Filled() {
        std::vector<std::string> senders;
        for (int i = 0; i < 3000; ++i) senders.push_back("sender" + std::to_string(i) + "@example.org");
        qf::write_numbered_list(store, qf::NumberedList::known_senders, senders);
        store.save_setting("Global", "check_frequency", "30");
    }
};

void BM_GetSetting(benchmark::State& state) {
    Filled f;
    // The section and key are asked for in a different case from the one they were saved in.
    for (auto _ : state) benchmark::DoNotOptimize(f.store.get_setting("global", "CHECK_FREQUENCY", "0"));
}
BENCHMARK(BM_GetSetting);

// Reads back the whole 3000-entry list that the constructor wrote.
void BM_ReadKnownSenders3000(benchmark::State& state) {
    Filled f;
    for (auto _ : state)
        benchmark::DoNotOptimize(qf::read_numbered_list(f.store, qf::NumberedList::known_senders));
}
BENCHMARK(BM_ReadKnownSenders3000);

void BM_SaveSetting(benchmark::State& state) {
    Filled f;
    int i = 0;
    // The value alternates (i = 1 gives "true", i = 2 gives "false"), so each save differs from
    // the one before it.
    for (auto _ : state) f.store.save_setting("Global", "maxed", (++i % 2) != 0 ? "true" : "false");
}
BENCHMARK(BM_SaveSetting);

}  // namespace
