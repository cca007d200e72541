// What the program's own files cost at their caps, and what a file far over them costs: the
// message index the check loads, the settings file every start loads, and a crash trace left
// much larger than a trace ever is. Each benchmark counts the heap bytes the step holds at its
// peak (peak_bytes) beside the size of the file (file_bytes), so the cost can be set against the
// file; the trace benchmarks count what the file takes on disk afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_program.h"
#include "core/log_writer.h"
#include "core/numbered_lists.h"
#include "core/settings_names.h"
#include "heap_count.h"
#include "mailcheck/message_index.h"
#include "platform/settings_store.h"
#include "platform/trace_file.h"

namespace {

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file of `size` bytes whose first `size - tail.size()` bytes are a hole (no blocks on disk)
// and whose end is `tail`: a very large file that costs the benchmark no disk.
void write_sparse(const std::string& path, uint64_t size, const std::string& tail) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0 && !tail.empty())
        (void)!::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size()));
    ::close(fd);
}

uint64_t disk_bytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

// Spam and clean records as a check writes them, one spam record to four clean ones, until the
// text holds `bytes` bytes.
std::string index_records(size_t bytes, const std::string& subject) {
    std::string text;
    for (size_t n = 0; text.size() < bytes; ++n) {
        const std::string id =
            "UID" + std::to_string(n * 7919) + "-AbCdEfqf_uniq" + std::to_string(n % 100001);
        text += n % 5 == 4 ? qf::spam_record_text(id, "Home account", "Spammer <spam@example.com>", subject,
                                                  "Mon 6/2 3:05 PM ")
                           : qf::clean_record_text(id);
    }
    return text;
}

// The check's load of index2.txt. Arg 0: an index of ordinary records filling the total cap
// exactly (the most that is read whole). Arg 1: an index of 1 GiB whose last 64 MiB are spam
// records with Subjects of just over 1 MiB (lines over the line cap), the rest a hole: only its
// newest records within the total cap are read.
void BM_LoadIndexAtItsCaps(benchmark::State& state) {
    qf::bench::SpamFolder folder;
    qf::bench::ProgramState program;
    qf::Main& m = program.m;
    m.settings.spam_bin = folder.path;
    const std::string path = folder.path + "/index2.txt";
    uint64_t file_bytes = 0;
    if (state.range(0) == 0) {
        std::string text =
            index_records(qf::kIndexFileCap - 4096, "A subject line of typical length for spam");
        while (text.size() < qf::kIndexFileCap) text += qf::clean_record_text("fill");
        text.resize(qf::kIndexFileCap);
        write_text(path, text);
        file_bytes = text.size();
    } else {
        const std::string huge_subject(qf::kIndexLineCap + 4096, 's');
        const std::string tail = index_records(64u << 20, huge_subject);
        file_bytes = uint64_t{1} << 30;
        write_sparse(path, file_bytes, tail);
    }
    int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        m.index.message_index = {};
        m.index.spam_records = {};
        const int64_t before = heap::start_peak();
        state.ResumeTiming();
        qf::loadmessageindex(m);
        benchmark::DoNotOptimize(m.index.message_index.size());
        peak = std::max(peak, heap::peak.load() - before);
    }
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["file_bytes"] = static_cast<double>(file_bytes);
}
BENCHMARK(BM_LoadIndexAtItsCaps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The start's look at an index over the read cap, written before its fields were bounded: spam
// records whose From is 200 bytes and whose Subject is as long as the argument, one account's.
// Arg 1100: 75,000 lines, 17.2 MB, rewritten with the Subjects cut (every record kept). Arg 900:
// records of that kind up to the largest file read for such a rewrite, too many to fit once cut:
// the read for the rewrite is given up, and the newest records are cut to 60,000 lines as before.
void BM_StartUpIndexOfLongFields(benchmark::State& state) {
    qf::bench::SpamFolder folder;
    qf::bench::ProgramState program;
    qf::Main& m = program.m;
    m.settings.spam_bin = folder.path;
    const std::string path = folder.path + "/index2.txt";
    const size_t subject_bytes = static_cast<size_t>(state.range(0));
    const size_t bytes = subject_bytes == 1100 ? 0 : qf::kIndexRewriteCap - 4096;
    const std::string from = "sender@" + std::string(200 - 12, 'f') + ".test";
    const std::string subject(subject_bytes, 's');
    std::string text;
    for (size_t n = 0;
         bytes == 0 ? n < qf::kIndexTrimAbove / qf::kIndexLinesPerSpamRecord : text.size() < bytes; ++n)
        text += "qfstartmsg\r\nUID" + std::to_string(n) + "qf_uniq" + std::to_string(n % 100001) +
                "\r\nHome\r\n" + from + "\r\n" + subject + "\r\nMon 6/2 3:05 PM \r\n";
    int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        write_text(path, text);
        const int64_t before = heap::start_peak();
        state.ResumeTiming();
        qf::trim_message_index(m);
        peak = std::max(peak, heap::peak.load() - before);
    }
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["file_bytes"] = static_cast<double>(text.size());
    state.counters["bytes_after"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_StartUpIndexOfLongFields)->Arg(1100)->Arg(900)->Unit(benchmark::kMillisecond);

// A settings file. Arg 0: a real large one, 50,000 known senders and the other lists at a few
// thousand entries. Arg 1: short "kN=v" keys up to the name cap. Arg 2: short "kN=v" keys filling
// the size cap (over the name cap: held up to it, as damage, and the rest read for the names the
// program reads). Arg 3: long values filling the size cap.
std::string settings_file(int kind) {
    std::string text = "; Quillfen settings\n\n[Global]\ncheck_frequency=60\nspam_bin=/home/u/spam\n";
    if (kind == 0) {
        text += "\n[KnownSenders]\n";
        for (int i = 0; i < 32767; ++i)
            text += std::to_string(i) + "=firstname.lastname" + std::to_string(i) + "@example-company.com\n";
        text += "32767=!zz\n";
        for (const char* section : {"KnownBadSenders", "KnownGoodPhrases", "KnownBadPhrases"}) {
            text += "\n[" + std::string(section) + "]\n";
            for (int i = 0; i < 6000; ++i)
                text += std::to_string(i) + "=an entry of the list " + std::to_string(i) + "\n";
        }
    } else if (kind == 1 || kind == 2) {
        text += "\n[Extra]\n";
        const size_t names = kind == 1 ? qf::kSettingsNameCap - 8 : static_cast<size_t>(-1);
        for (size_t i = 0; i < names && text.size() < qf::kSettingsFileCap - 32; ++i)
            text += "k" + std::to_string(i) + "=v\n";
    } else {
        text += "\n[Extra]\n";
        const std::string value(1000, 'v');
        for (size_t i = 0; text.size() < qf::kSettingsFileCap - 2048; ++i)
            text += "k" + std::to_string(i) + "=" + value + "\n";
    }
    text += "\n; end\n";
    return text;
}

// Reading the file afresh (as each start does, and each write under its lock) and the four lists
// from it.
void BM_LoadSettingsAtItsCaps(benchmark::State& state) {
    qf::bench::SpamFolder folder;
    const std::string path = folder.path + "/settings.ini";
    const std::string text = settings_file(static_cast<int>(state.range(0)));
    write_text(path, text);
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t before = heap::start_peak();
        qf::SettingsStore store(path);
        qf::keep_read_settings_after_cut(store);  // as the program reads it
        benchmark::DoNotOptimize(store.get_setting("Global", "check_frequency", "0"));
        for (const auto list : {qf::NumberedList::known_senders, qf::NumberedList::known_bad_senders,
                                qf::NumberedList::known_good_phrases, qf::NumberedList::known_bad_phrases})
            benchmark::DoNotOptimize(qf::read_numbered_list(store, list));
        peak = std::max(peak, heap::peak.load() - before);
        state.PauseTiming();
        // A damaged file leaves its copy behind; the next round reads the file as it was.
        std::filesystem::remove(path + ".damaged");
        state.ResumeTiming();
    }
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LoadSettingsAtItsCaps)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// One save into the same files: the locked read, the change and the replacement of the file.
void BM_SaveSettingAtItsCaps(benchmark::State& state) {
    qf::bench::SpamFolder folder;
    const std::string path = folder.path + "/settings.ini";
    const std::string text = settings_file(static_cast<int>(state.range(0)));
    write_text(path, text);
    qf::SettingsStore store(path);
    qf::keep_read_settings_after_cut(store);
    store.get_setting("Global", "check_frequency", "0");
    int64_t peak = 0;
    int i = 0;
    for (auto _ : state) {
        const int64_t before = heap::start_peak();
        benchmark::DoNotOptimize(store.save_setting("Global", "maxed", (++i % 2) != 0 ? "true" : "false"));
        peak = std::max(peak, heap::peak.load() - before);
    }
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SaveSettingAtItsCaps)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// The first entry of a run into a crash trace left at 1 GiB (a hole with one entry at its end):
// the file is emptied, not reserved. Counters: the file's size and its bytes on disk afterwards.
void BM_OpenTraceOverItsSize(benchmark::State& state) {
    qf::bench::SpamFolder folder;
    const std::string path = folder.path + "/qf.tmp";
    const std::string entry = "~qf~an entry\x0e\r\n";
    for (auto _ : state) {
        state.PauseTiming();
        write_sparse(path, uint64_t{1} << 30, entry);
        qf::TraceFile trace;
        state.ResumeTiming();
        benchmark::DoNotOptimize(trace.append(path, entry, false));
    }
    state.counters["file_bytes_after"] = static_cast<double>(std::filesystem::file_size(path));
    state.counters["disk_bytes_after"] = static_cast<double>(disk_bytes(path));
}
BENCHMARK(BM_OpenTraceOverItsSize)->Unit(benchmark::kMillisecond);

// The crash check's read of the same 1 GiB trace: only the first TraceFile::kMaxSize bytes are
// looked at. Counter: the heap bytes at the peak.
void BM_ReadTraceOverItsSize(benchmark::State& state) {
    qf::bench::SpamFolder folder;
    const std::string path = folder.path + "/qf.tmp";
    write_sparse(path, uint64_t{1} << 30, "~qf~an entry\x0e\r\n");
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t before = heap::start_peak();
        benchmark::DoNotOptimize(qf::read_crash_trace(path, 256 * 1024));
        peak = std::max(peak, heap::peak.load() - before);
    }
    state.counters["peak_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_ReadTraceOverItsSize)->Unit(benchmark::kMillisecond);

}  // namespace
