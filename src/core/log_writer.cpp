#include "core/log_writer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/program_state.h"
#include "core/user_notices.h"
#include "platform/trace_file.h"

namespace qf {

namespace {

// Appends one entry to the crash trace, emptying it first when asked. The trace stays open and
// mapped between entries, so an entry costs a copy; what was written survives a crash.
void append_trace(Main& m, const std::string& entry, bool empty_first) {
    const std::string& folder = m.settings.spam_bin;
    if (folder.empty()) {
        m.log.trace_file.close();
        return;
    }
    LogState& log = m.log;
    if (log.trace_path_folder != folder) {
        log.trace_path = crash_trace_path(folder);
        log.trace_path_folder = folder;
    }
    log.trace_file.append(log.trace_path, entry, empty_first);
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Where `mark` starts in `line` from `from` on, in any letter case.
size_t find_folded(std::string_view line, std::string_view mark, size_t from) {
    if (mark.empty() || mark.size() > line.size()) return std::string_view::npos;
    const char first = fold(mark.front());
    for (size_t i = from; i + mark.size() <= line.size(); ++i) {
        if (fold(line[i]) != first) continue;
        size_t k = 1;
        while (k < mark.size() && fold(line[i + k]) == fold(mark[k])) ++k;
        if (k == mark.size()) return i;
    }
    return std::string_view::npos;
}

// The marks of the program's own mail would let whoever reads them write mail that passes every
// filter, and the crash trace may be sent with a crash report: a line names a mark it holds (in
// any letter case) instead of giving its text.
void hide_own_marks(const ProgramInfo& info, std::string& line) {
    const std::pair<std::string_view, std::string_view> marks[] = {
        {info.recovered_marker, kHiddenRecoveredMarker},
        {info.recovered_by_value, kHiddenRecoveredByValue},
        {info.report_title, kHiddenReportTitle},
    };
    for (const auto& [mark, name] : marks) {
        if (mark.empty() || mark.size() > line.size()) continue;
        size_t found = find_folded(line, mark, 0);
        if (found == std::string::npos) continue;
        std::string out;
        size_t from = 0;
        for (; found != std::string::npos; found = find_folded(line, mark, from)) {
            out.append(line, from, found - from);
            out += name;
            from = found + mark.size();
        }
        out.append(line, from);
        line = std::move(out);
    }
}

}  // namespace

std::string scramble_log_line(std::string_view text, RandomSource& random) {
    std::string out;
    scramble_log_line_into(out, text, random);
    return out;
}

namespace {

// Each byte's scrambled form: shifted, with apostrophes and double quotes made "_"; -1 for a
// byte whose shifted form would leave 0..255.
constexpr std::array<int16_t, 256> make_scrambled_bytes() {
    std::array<int16_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        const unsigned shifted = c + static_cast<unsigned>(kScrambleShift);
        t[c] = shifted > 255                         ? int16_t{-1}
               : (shifted == '\'' || shifted == '"') ? int16_t{'_'}
                                                     : static_cast<int16_t>(shifted);
    }
    return t;
}
constexpr std::array<int16_t, 256> kScrambledBytes = make_scrambled_bytes();

// Filler letters, drawn once; a line takes its fillers from a place of the pool drawn for it, so a
// line costs one random draw. The pool repeats its first sixteen letters at its end, so sixteen
// fillers can be read from any place.
constexpr size_t kFillerPoolSize = 4096;  // a power of two
struct FillerPool {
    std::array<char, kFillerPoolSize + 16> letters{};
    FillerPool() {
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < kFillerPoolSize; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            letters[i] = kScrambleFillers[(state >> 32) % kScrambleFillers.size()];
        }
        for (size_t i = 0; i < 16; ++i) letters[kFillerPoolSize + i] = letters[i];
    }
};
const char* filler_letters() {
    static const FillerPool pool;
    return pool.letters.data();
}

#if defined(__SSE2__)
// The sixteen bytes at `p`, of which the first `count` are the text's and the rest NULs.
inline __m128i load_block(const char* p, size_t count) {
    if (count == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    alignas(16) char block[16] = {};
    std::memcpy(block, p, count);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(block));
}

// Bit k set: byte k of the block leaves the range when shifted or becomes a quote.
inline unsigned not_plain_bytes(__m128i x) {
    constexpr int kLastInRange = 255 - kScrambleShift;
    const __m128i leaves = _mm_cmpgt_epi8(_mm_xor_si128(x, _mm_set1_epi8(static_cast<char>(0x80))),
                                          _mm_set1_epi8(static_cast<char>(kLastInRange ^ 0x80)));
    const __m128i quote = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\'' - kScrambleShift)),
                                       _mm_cmpeq_epi8(x, _mm_set1_epi8('"' - kScrambleShift)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(leaves, quote)));
}
#endif

}  // namespace

void scramble_log_line_into(std::string& out, std::string_view text, RandomSource& random) {
    // Room for a whole block's pairs behind the last byte: a block's pairs are stored whole, and
    // the string is cut to its length at the end.
    out.resize(kScramblePrefix.size() + text.size() * 2 + 32);
    char* o = out.data();
    std::memcpy(o, kScramblePrefix.data(), kScramblePrefix.size());
    o += kScramblePrefix.size();
    const char* fillers = filler_letters();
    size_t at = static_cast<size_t>(random.next() * kFillerPoolSize) & (kFillerPoolSize - 1);
    const char* in = text.data();
    const size_t n = text.size();
    // Sixteen bytes at a time; a block where every byte is shifted plainly is shifted and paired
    // with its fillers at once (the NULs padding the last block are plain, and only the text's
    // own part is kept).
    for (size_t i = 0; i < n; i += 16) {
        const size_t count = std::min<size_t>(16, n - i);
        const char* f = fillers + at;
        at = (at + 16) & (kFillerPoolSize - 1);
#if defined(__SSE2__)
        const __m128i x = load_block(in + i, count);
        if (not_plain_bytes(x) == 0) {
            const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(kScrambleShift)));
            const __m128i fill = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(shifted, fill));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi8(shifted, fill));
            o += 2 * count;
            continue;
        }
#endif
        for (size_t k = 0; k < count; ++k) {
            const int16_t sb = kScrambledBytes[static_cast<unsigned char>(in[i + k])];
            if (sb >= 0) *o++ = static_cast<char>(sb);
            *o++ = f[k];
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

namespace {

// True when a line must be looked at before it is written: it holds a line break or a NUL, or a
// place where a mark of the program's own mail may start (its first two letters, in any case).
// Nearly every line holds neither, and is written as it was given.
bool line_needs_care(const ProgramInfo& info, std::string_view line) {
    const std::string_view marks[] = {info.recovered_marker, info.recovered_by_value, info.report_title};
    auto mark_starts_at = [&](size_t i) {
        for (const std::string_view mark : marks) {
            if (mark.empty() || mark.size() > line.size() - i || fold(line[i]) != fold(mark[0])) continue;
            if (mark.size() == 1 || fold(line[i + 1]) == fold(mark[1])) return true;
        }
        return false;
    };
    const char* p = line.data();
    const size_t n = line.size();
#if defined(__SSE2__)
    // The first letter of each mark, in both cases (a NUL stands in for a mark that is not set;
    // NULs are looked for anyway).
    __m128i first[6];
    for (size_t k = 0; k < 3; ++k) {
        const char c = marks[k].empty() ? '\0' : fold(marks[k][0]);
        first[2 * k] = _mm_set1_epi8(c);
        first[2 * k + 1] = _mm_set1_epi8((c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c);
    }
    for (size_t i = 0; i < n; i += 16) {
        const size_t count = std::min<size_t>(16, n - i);
        const __m128i x = load_block(p + i, count);
        const unsigned own = count == 16 ? 0xFFFFu : (1u << count) - 1u;
        const __m128i breaks = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
            _mm_cmpeq_epi8(x, _mm_setzero_si128()));
        if (static_cast<unsigned>(_mm_movemask_epi8(breaks)) & own) return true;
        __m128i starts = _mm_cmpeq_epi8(x, first[0]);
        for (size_t k = 1; k < 6; ++k) starts = _mm_or_si128(starts, _mm_cmpeq_epi8(x, first[k]));
        for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(starts)) & own; bits != 0;
             bits &= bits - 1) {
            if (mark_starts_at(i + static_cast<size_t>(__builtin_ctz(bits)))) return true;
        }
    }
    return false;
#else
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0' || mark_starts_at(i)) return true;
    }
    return false;
#endif
}

}  // namespace

std::string older_debug_log_path(const std::string& debug_log_path) {
    const std::string_view suffix = ".txt";
    if (debug_log_path.ends_with(suffix))
        return debug_log_path.substr(0, debug_log_path.size() - suffix.size()) + ".old.txt";
    return debug_log_path + ".old";
}

std::string crash_trace_path(const std::string& spam_bin) {
    if (spam_bin.empty()) return {};
    return spam_bin + "/qf.tmp";
}

bool log_lines_kept(const Main& m) noexcept {
    return m.settings.debug_log != 0 || m.settings.debug_log_scrambled != 0 ||
           (m.schedule.trace_enabled && !m.settings.spam_bin.empty()) ||
           (m.info.debug_log_path.empty() && m.log.held_lines.size() < kHeldLogLinesCap);
}

void write_held_log_lines(Main& m) noexcept {
    if (m.info.debug_log_path.empty()) return;
    std::vector<std::string> held;
    held.swap(m.log.held_lines);
    const size_t dropped = std::exchange(m.log.held_lines_dropped, 0);
    if (m.settings.debug_log == 0 && m.settings.debug_log_scrambled == 0) return;
    // Only to the debug log: the crash trace has had them (or was off) when they were logged.
    const bool traced = std::exchange(m.schedule.trace_enabled, false);
    for (const std::string& line : held) write_log(m, line);
    if (dropped > 0) {
        try {
            write_log(m, std::to_string(dropped) +
                             " more line(s) logged before the log file was known were left out");
        } catch (...) {
        }
    }
    m.schedule.trace_enabled = traced;
}

void write_log(Main& m, std::string_view raw_text) noexcept {
    // Lines of the start-up's first steps come before the debug log's file is known: kept for it.
    if (m.info.debug_log_path.empty()) {
        try {
            if (m.log.held_lines.size() < kHeldLogLinesCap) {
                m.log.held_lines.emplace_back(raw_text);
            } else {
                ++m.log.held_lines_dropped;
            }
        } catch (...) {
        }
    } else if (!m.log.held_lines.empty() || m.log.held_lines_dropped > 0) {
        write_held_log_lines(m);
    }
    if (!log_lines_kept(m)) return;
    try {
        // Lines often carry text from mail (phrases, addresses, header pieces). A line break or NUL
        // in it would start a line of its own in the log that the program never wrote.
        // A line that needs it is mended in a buffer kept between lines, as is the scrambled form.
        std::string_view text = raw_text;
        if (line_needs_care(m.info, raw_text)) {
            std::string& one_line = m.log.line_buffer;
            one_line.assign(raw_text);
            for (char& c : one_line) {
                if (c == '\r' || c == '\n' || c == '\0') c = ' ';
            }
            hide_own_marks(m.info, one_line);
            text = one_line;
        }
        const bool need_scrambled = (m.settings.debug_log == 0 && m.settings.debug_log_scrambled != 0) ||
                                    (!text.empty() && m.schedule.trace_enabled);
        std::string& scrambled = m.log.scrambled_buffer;
        scrambled.clear();
        if (need_scrambled) scramble_log_line_into(scrambled, text, m.services.random);

        // One write per line, at once: a line is in the file even when the program is killed
        // right after it. A link, a pipe or another user's file in the log's place is not
        // written to (the line is dropped).
        if (m.settings.debug_log != 0 || m.settings.debug_log_scrambled != 0) {
            std::string& line = m.log.debug_line_buffer;
            line.assign(m.settings.debug_log != 0 ? text : std::string_view(scrambled));
            line += "\r\n";
            m.log.debug_log_file.append(m.info.debug_log_path, line, m.log.debug_log_cap, older_debug_log_path);
        }

        if (!text.empty() && m.schedule.trace_enabled) {
            const bool empty_first = m.log.trace_line_count > 20;
            if (empty_first) m.log.trace_line_count = 0;
            scrambled += "\x0e\r\n";  // not needed any more as it was
            append_trace(m, scrambled, empty_first);
            // Counts also when the write failed, so the next emptying comes no later.
            m.log.trace_line_count = static_cast<int16_t>(m.log.trace_line_count + 1);
        }
        // What the files' openers found (a second name cut off, or one left) is logged after the
        // line, as lines of their own, or told; taken first, so these lines find none.
        const FileNote notes[] = {m.log.debug_log_file.take_note(), m.log.trace_file.take_note()};
        for (const FileNote& note : notes) pass_on_file_note(m, note);
    } catch (...) {
        // A log line is never worth failing the caller for.
    }
}

std::string read_crash_trace(const std::string& path, size_t max_bytes) {
    return read_mapped_entries(path, max_bytes);
}

void delete_crash_trace(Main& m) {
    m.log.trace_file.close();  // the next entry starts a new file
    const std::string path = crash_trace_path(m.settings.spam_bin);
    if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace qf
