// The program's shared state as a benchmark runs it: the real clock, the Qt event pump and the
// system's random source.
#pragma once

#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <string>

#include "core/own_marks.h"
#include "core/program_state.h"
#include "platform/services.h"
#include "platform/settings_store.h"
#include "support/real_program.h"

namespace qf::bench {

// The process's Qt application object, made at the first call: the program's event pump delivers
// only when one exists.
inline QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "quillfen_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

using ProgramState = test::RealProgram;

// Stand-ins for benchmarks that isolate one part of the program; their names say they leave the
// program's clock, pump or random source out ("NoPump" and the like).
class NullClock final : public Clock {
  public:
    double timer() override { return 0; }
    std::chrono::system_clock::time_point now() override { return {}; }
    void sleep_ms(int) override {}
};
class NullPump final : public EventPump {
  public:
    void deliver_pending() override {}
};
class NullRandom final : public RandomSource {
  public:
    double next() override { return 0; }
};

// A spam folder of its own for one run, under the system's temporary folder, removed afterwards.
struct SpamFolder {
    SpamFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qf-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~SpamFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    SpamFolder(const SpamFolder&) = delete;
    SpamFolder& operator=(const SpamFolder&) = delete;
    std::string path;
};

// Log lines as the program writes them by default: the crash trace on in `folder`, the debug log
// off, and the marks of the program's own mail made and in force as at start-up (every line is
// looked through for them).
inline void trace_on_as_run(Main& m, const std::string& folder) {
    m.settings.spam_bin = folder;
    m.info.debug_log_path = folder + "/log.txt";
    m.settings.debug_log = 0;
    m.settings.debug_log_scrambled = 0;
    SettingsStore store(folder + "/settings.ini");
    load_own_marks(m, store);
    m.schedule.trace_enabled = true;
}

}  // namespace qf::bench
