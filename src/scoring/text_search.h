// Text searching as every scoring rule does it.
//
// Texts are bytes. "Without regard to case" folds the ASCII letters A-Z onto a-z, byte by byte,
// and leaves every other byte as it is; so a folded text keeps its length and the position of
// every match, and an occurrence found in a folded copy lies at the same place in the original.
// Blanks are part of a phrase and there are no word boundaries. Positions are 0-based here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qf {

inline constexpr size_t kNotFound = std::string_view::npos;

inline char fold_byte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
inline char upper_byte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

std::string fold_ascii(std::string_view text);
std::string upper_ascii(std::string_view text);
void fold_into(std::string_view text, std::string& out);

// First occurrence at or after `from`, exact bytes; kNotFound when none. An empty needle is
// found at `from` (no rule passes one).
size_t find_exact(std::string_view text, std::string_view needle, size_t from = 0);

// The same on a text and a needle that are both already folded.
inline size_t find_folded(std::string_view folded_text, std::string_view folded_needle, size_t from = 0) {
    return find_exact(folded_text, folded_needle, from);
}

// First occurrence without regard to case, on texts that are not folded (no copy is made).
size_t find_ci(std::string_view text, std::string_view needle, size_t from = 0);
inline bool contains_ci(std::string_view text, std::string_view needle) {
    return find_ci(text, needle) != kNotFound;
}

// The text holds the token "past its start": it occurs, and its first occurrence does not begin
// at the text's first character (a token only at the very start does not count).
bool holds_past_start(std::string_view text, std::string_view token, bool exact_case);

// Every pair of blanks replaced by one blank, left to right without overlap, as one pass of a
// plain replace does (so eight blanks become four); with `passes`, what that many such passes
// give, made in one: a run of n blanks becomes n / 2^passes blanks, rounded up.
std::string collapse_blank_pairs(std::string_view text, int passes = 1);

// Builds a text character by character with its runs of blanks shortened as `passes` passes of
// `collapse_blank_pairs` would shorten them afterwards. At most `capacity` characters are put; they
// are written straight into `out`'s buffer, behind what it holds.
class BlankRunWriter {
  public:
    BlankRunWriter(std::string& out, size_t capacity, int passes)
        : out_(out), start_(out.size()), passes_(passes) {
        out_.resize(start_ + capacity);
        next_ = out_.data() + start_;
    }
    ~BlankRunWriter() { finish(); }
    BlankRunWriter(const BlankRunWriter&) = delete;
    BlankRunWriter& operator=(const BlankRunWriter&) = delete;

    void put(char c) {
        if (c == ' ') {
            ++run_;
            return;
        }
        if (run_ != 0) write_run();
        *next_++ = c;
    }
#if defined(__SSE2__)
    // Puts sixteen characters at once where no blank among them follows a blank (neither in the
    // block nor a run left open before it), so no run shortens; false, with nothing put, where one
    // does. The writer must have room for sixteen more characters.
    bool put_block(__m128i block) {
        const unsigned blanks =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(' '))));
        if ((blanks & (blanks >> 1)) != 0 || (run_ != 0 && (blanks & 1u) != 0)) return false;
        if (run_ != 0) write_run();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(next_), block);
        next_ += 16;
        if ((blanks & 0x8000u) != 0) {
            // A blank at the end may go on in the next block: it stays an open run.
            --next_;
            run_ = 1;
        }
        return true;
    }
#endif
    // Writes the blanks of a run still open and gives `out` its final size; called by the
    // destructor too.
    void finish() {
        if (run_ != 0) write_run();
        out_.resize(static_cast<size_t>(next_ - out_.data()));
    }

  private:
    void write_run() {
        const size_t n = ((run_ - 1) >> passes_) + 1;
        for (size_t k = 0; k < n; ++k) *next_++ = ' ';
        run_ = 0;
    }

    std::string& out_;
    size_t start_;
    int passes_;
    char* next_;
    size_t run_ = 0;
};

}  // namespace qf
