#include "core/log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/program_state.h"
#include "platform/files.h"
#include "platform/trace_file.h"

namespace qf {

namespace {

// Writes the whole buffer with one append. O_APPEND makes every write land at the end as one
// piece, so lines of a second process logging at the same time never interleave.
void append_whole(const std::string& path, const std::string& data) {
    if (path.empty()) return;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND;
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return;
    write_all(fd, data);
    ::close(fd);
}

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

// True when one of the eight bytes of `x` is zero.
constexpr bool has_zero_byte(uint64_t x) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    return ((x - kOnes) & ~x & kHigh) != 0;
}

// Line breaks and NULs become blanks. Nearly no line holds any: eight bytes at a time tell.
void blank_line_breaks(std::string& line) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    auto blank = [](char& c) {
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    };
    char* p = line.data();
    const size_t n = line.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x = 0;
        std::memcpy(&x, p + i, 8);
        if (!has_zero_byte(x) && !has_zero_byte(x ^ ('\r' * kOnes)) && !has_zero_byte(x ^ ('\n' * kOnes)))
            continue;
        for (size_t k = 0; k < 8; ++k) blank(p[i + k]);
    }
    for (; i < n; ++i) blank(p[i]);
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
    // Nearly every line holds none: a search for each first letter a mark may have (in either
    // case) tells.
    char starts[2 * std::size(marks)];
    size_t start_count = 0;
    auto add_start = [&](char c) {
        if (std::find(starts, starts + start_count, c) == starts + start_count) starts[start_count++] = c;
    };
    for (const auto& [mark, name] : marks) {
        if (mark.empty() || mark.size() > line.size()) continue;
        const char c = fold(mark.front());
        add_start(c);
        if (c >= 'a' && c <= 'z') add_start(static_cast<char>(c - ('a' - 'A')));
    }
    // A first letter is common; a first letter followed by the mark's second is not.
    auto mark_may_start = [&](size_t i) {
        for (const auto& [mark, name] : marks) {
            if (mark.empty() || mark.size() > line.size() - i || fold(line[i]) != fold(mark[0])) continue;
            if (mark.size() == 1 || fold(line[i + 1]) == fold(mark[1])) return true;
        }
        return false;
    };
    bool any = false;
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    for (size_t k = 0; k < start_count && !any; ++k) {
        for (const void* at = std::memchr(begin, starts[k], line.size()); at != nullptr && !any;) {
            const char* p = static_cast<const char*>(at);
            any = mark_may_start(static_cast<size_t>(p - begin));
            at = p + 1 < end ? std::memchr(p + 1, starts[k], static_cast<size_t>(end - p - 1)) : nullptr;
        }
    }
    if (!any) return;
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

// The filler letter for each four bits of a random draw: the letters in turn, the first ones
// once more.
constexpr char filler_of_nibble(unsigned nibble) {
    return kScrambleFillers[nibble % kScrambleFillers.size()];
}

// The two filler letters for each eight bits of a draw, the lower four bits' letter first, as the
// two bytes of a 16-bit value (lowest first).
constexpr std::array<uint16_t, 256> make_filler_pairs() {
    std::array<uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        t[b] = static_cast<uint16_t>(
            static_cast<unsigned char>(filler_of_nibble(b & 15u)) |
            (static_cast<unsigned>(static_cast<unsigned char>(filler_of_nibble(b >> 4))) << 8));
    }
    return t;
}
constexpr std::array<uint16_t, 256> kFillerPairs = make_filler_pairs();

// The eight filler letters of a 32-bit draw, one per four bits, lowest first.
inline uint64_t fillers_of(uint64_t bits) {
    return static_cast<uint64_t>(kFillerPairs[bits & 255u]) |
           (static_cast<uint64_t>(kFillerPairs[(bits >> 8) & 255u]) << 16) |
           (static_cast<uint64_t>(kFillerPairs[(bits >> 16) & 255u]) << 32) |
           (static_cast<uint64_t>(kFillerPairs[(bits >> 24) & 255u]) << 48);
}

// The eight bytes of `a` (lowest first), each followed by the byte of `b` at the same place.
inline void interleave_bytes(uint64_t a, uint64_t b, char out[16]) {
#if defined(__SSE2__)
    const __m128i pairs = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(a)),
                                            _mm_cvtsi64_si128(static_cast<long long>(b)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pairs);
#else
    for (int k = 0; k < 8; ++k) {
        out[2 * k] = static_cast<char>(a >> (8 * k));
        out[2 * k + 1] = static_cast<char>(b >> (8 * k));
    }
#endif
}

}  // namespace

void scramble_log_line_into(std::string& out, std::string_view text, RandomSource& random) {
    // Room for a whole block of 16 bytes past the end, so that every block is stored in one piece;
    // what the buffer held before is overwritten, never cleared first.
    out.resize(kScramblePrefix.size() + text.size() * 2 + 16);
    char* o = out.data();
    std::memcpy(o, kScramblePrefix.data(), kScramblePrefix.size());
    o += kScramblePrefix.size();
    // One random draw per line seeds a small generator whose 64 bits give sixteen fillers.
    constexpr double kUnit = static_cast<double>(uint64_t{1} << 53);
    uint64_t state = static_cast<uint64_t>(random.next() * kUnit) * 2 + 1;
    auto next_bits = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const char* in = text.data();
    const size_t n = text.size();
    size_t i = 0;
    // Eight bytes at a time where none of them leaves the range or becomes a quote: each is
    // shifted by adding to the word, with no carry from one byte into the next.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kLeavesRange = 256 - kScrambleShift;  // this byte and above leave 0..255
    auto has_byte = [](uint64_t x, unsigned char b) {
        const uint64_t v = x ^ (b * kOnes);
        return ((v - kOnes) & ~v & kHigh) != 0;
    };
    // The last bytes go through the same steps in a block padded with NULs, of which only their
    // own part is kept.
    for (; i < n; i += 8) {
        const size_t count = std::min<size_t>(8, n - i);
        uint64_t x = 0;
        std::memcpy(&x, in + i, count);
        const uint64_t leaves = x & ((x & ~kHigh) + (0x80 - (kLeavesRange - 0x80)) * kOnes) & kHigh;
        const bool plain =
            leaves == 0 && !has_byte(x, '\'' - kScrambleShift) && !has_byte(x, '"' - kScrambleShift);
        const uint64_t fillers = fillers_of(next_bits());
        if (plain) {
            const uint64_t shifted = x + static_cast<uint64_t>(kScrambleShift) * kOnes;
            interleave_bytes(shifted, fillers, o);  // the bytes past the text's are cut off below
            o += 2 * count;
            continue;
        }
        for (size_t k = 0; k < count; ++k) {
            const int16_t sb = kScrambledBytes[static_cast<unsigned char>(in[i + k])];
            if (sb >= 0) *o++ = static_cast<char>(sb);
            *o++ = static_cast<char>(fillers >> (8 * k));
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

std::string crash_trace_path(const std::string& spam_bin) {
    if (spam_bin.empty()) return {};
    return spam_bin + "/qf.tmp";
}

bool log_lines_kept(const Main& m) noexcept {
    return m.settings.debug_log != 0 || m.settings.debug_log_scrambled != 0 ||
           (m.schedule.trace_enabled && !m.settings.spam_bin.empty());
}

void write_log(Main& m, std::string_view raw_text) noexcept {
    if (!log_lines_kept(m)) return;
    try {
        // Lines often carry text from mail (phrases, addresses, header pieces). A line break or NUL
        // in it would start a line of its own in the log that the program never wrote.
        // The line and its scrambled form are made in buffers kept between lines.
        std::string& one_line = m.log.line_buffer;
        one_line.assign(raw_text);
        blank_line_breaks(one_line);
        hide_own_marks(m.info, one_line);
        const std::string_view text = one_line;
        const bool need_scrambled = (m.settings.debug_log == 0 && m.settings.debug_log_scrambled != 0) ||
                                    (!text.empty() && m.schedule.trace_enabled);
        std::string& scrambled = m.log.scrambled_buffer;
        if (need_scrambled) {
            scramble_log_line_into(scrambled, text, m.services.random);
        } else {
            scrambled.clear();
        }

        if (m.settings.debug_log != 0) {
            std::string line(text);
            line += "\r\n";
            append_whole(m.info.debug_log_path, line);
        } else if (m.settings.debug_log_scrambled != 0) {
            append_whole(m.info.debug_log_path, scrambled + "\r\n");
        }

        if (!text.empty() && m.schedule.trace_enabled) {
            const bool empty_first = m.log.trace_line_count > 20;
            if (empty_first) m.log.trace_line_count = 0;
            scrambled += "\x0e\r\n";  // not needed any more as it was
            append_trace(m, scrambled, empty_first);
            // Counts also when the write failed, so the next emptying comes no later.
            m.log.trace_line_count = static_cast<int16_t>(m.log.trace_line_count + 1);
        }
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
