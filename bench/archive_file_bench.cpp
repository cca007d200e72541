// Writing a spam message's archive file into a spam folder that already holds many archives, as
// the check does it: the name is taken (looking through the folder's names, read once per check,
// for an earlier archive of the same message), then the file is written and flushed to disk. Its
// cost must stay that of the write itself however many files the folder holds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_program.h"
#include "core/program_state.h"
#include "mailcheck/archive_file.h"
#include "platform/services.h"

namespace {

const std::string kMessage =
    "From: Deals <deals@example.test>\r\nSubject: Special offer\r\nMessage-ID: <x@example.test>\r\n\r\n" +
    std::string(6000, 'z') + "\r\n";

struct SpamFolder {
    // `others`: archives of other messages; `same_server_id`: archives named for the message's own
    // server id, of the message's size but other bytes (each of them is read).
    SpamFolder(int others, int same_server_id) {
        char tmpl[] = "/tmp/qf-archive-bench-XXXXXX";
        folder = ::mkdtemp(tmpl);
        m.settings.spam_bin = folder;
        for (int i = 0; i < others; ++i)
            std::ofstream(folder + "/UID" + std::to_string(i * 7919) + "-AbCdqf_uniq" +
                              std::to_string(i % 100001) + ".eml",
                          std::ios::binary)
                << "From: someone\r\n\r\nbody " << i << "\r\n";
        for (int i = 0; i < same_server_id; ++i) {
            std::string other = kMessage;
            other[other.size() - 3] = static_cast<char>('a' + i % 26);
            std::ofstream(folder + "/srv-idqf_uniq" + std::to_string(90000 + i) + ".eml", std::ios::binary)
                << other;
        }
    }
    ~SpamFolder() { std::filesystem::remove_all(folder); }

    qf::bench::ProgramState state;
    qf::Main& m = state.m;
    std::string folder;
};

void write_one(benchmark::State& state, SpamFolder& f) {
    for (auto _ : state) {
        state.PauseTiming();
        qf::ArchiveNames names(f.folder);  // read once per check, not once per message
        state.ResumeTiming();
        f.m.message.message_id = "srv-idqf_uniq42";
        f.m.message.message_raw = kMessage;
        qf::PreparedArchive prepared;
        if (qf::prepare_archive_file(f.m, names, prepared) != 0 ||
            !qf::write_prepared_archives({prepared}, f.folder).front().error.empty())
            state.SkipWithError("archive not written");
        state.PauseTiming();
        std::filesystem::remove(f.folder + "/" + f.m.message.message_id + ".eml");
        state.ResumeTiming();
    }
}

void BM_WriteArchiveAmongOthers(benchmark::State& state) {
    SpamFolder f(static_cast<int>(state.range(0)), 0);
    write_one(state, f);
}
BENCHMARK(BM_WriteArchiveAmongOthers)->Arg(0)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// The worst case: many archives named for the same server id, each of the same size.
void BM_WriteArchiveAmongNamesakes(benchmark::State& state) {
    SpamFolder f(5000, static_cast<int>(state.range(0)));
    write_one(state, f);
}
BENCHMARK(BM_WriteArchiveAmongNamesakes)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
