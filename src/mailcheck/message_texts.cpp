/*
 * Builds the derived texts that a message's rules search: the body with line breaks and dashes
 * blanked, the HTML-to-text form with some punctuation dropped, and one search text joined from
 * all of them. make_message_text and finish_nohtml share a shape: an SSE2 path rewrites sixteen
 * bytes at once and offers the block to BlankRunWriter, and a refused block is fed byte by byte
 * through put with the same replacements. A scalar loop then handles the bytes left over.
 * fill_search_text must run after any of the texts change, since it bumps texts_generation.
 */
#include "mailcheck/message_texts.h"

#include "core/log_writer.h"
#include "core/program_state.h"
#include "scoring/text_search.h"

namespace qf {

namespace {

#if defined(__SSE2__)
// The block with every byte equal to `from` made `to`.
inline __m128i replace_bytes(__m128i x, char from, char to) {
    // hit holds 0xFF in each lane equal to `from` and 0 elsewhere; andnot keeps the other bytes
    // and the and puts `to` into the hit lanes, so "a-b" with '-' to ' ' becomes "a b".
    const __m128i hit = _mm_cmpeq_epi8(x, _mm_set1_epi8(from));
    return _mm_or_si128(_mm_andnot_si128(hit, x), _mm_and_si128(hit, _mm_set1_epi8(to)));
}
#endif

}  // namespace

std::string make_message_text(std::string_view raw_text) {
    std::string s;
    BlankRunWriter writer(s, raw_text.size(), 2);
    auto put = [&](char c) { writer.put((c == '\n' || c == '\r' || c == '-') ? ' ' : c); };
    const char* p = raw_text.data();
    const size_t n = raw_text.size();
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen characters at a time where no run of blanks is shortened in them.
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        x = replace_bytes(replace_bytes(replace_bytes(x, '\n', ' '), '\r', ' '), '-', ' ');
        // When put_block does not take the block, the original sixteen bytes go through put, which
        // makes the same three replacements, so both paths give the same text.
        if (writer.put_block(x)) continue;
        for (size_t k = 0; k < 16; ++k) put(p[i + k]);
    }
#endif
    for (; i < n; ++i) put(p[i]);
    writer.finish();
    return s;
}

std::string finish_nohtml(std::string_view html_to_text) {
    std::string s;
    BlankRunWriter writer(s, html_to_text.size(), 3);
    auto put = [&](char c) {
        if (c == '.' || c == ':' || c == '*') return;
        writer.put(c == '|' ? 'l' : c == '\t' ? ' ' : c);
    };
    const char* p = html_to_text.data();
    const size_t n = html_to_text.size();
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen characters at a time where none is left out and no run of blanks is shortened.
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i dropped = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('.')), _mm_cmpeq_epi8(x, _mm_set1_epi8(':'))),
            _mm_cmpeq_epi8(x, _mm_set1_epi8('*')));
        // Only blocks with no '.', ':' or '*' take the fast path: dropping bytes changes a block's
        // length, so such a block goes byte by byte.
        if (_mm_movemask_epi8(dropped) == 0) {
            x = replace_bytes(replace_bytes(x, '|', 'l'), '\t', ' ');
            if (writer.put_block(x)) continue;
        }
        for (size_t k = 0; k < 16; ++k) put(p[i + k]);
    }
#endif
    for (; i < n; ++i) put(p[i]);
    writer.finish();
    return s;
}

std::string subject_or_placeholder(std::string subject) {
    if (subject.empty()) return "(No Subject)";
    return subject;
}

void fill_search_text(Main& m) {
    auto& msg = m.message;
    // Only the raw part is ever cut: above kRawSearchLimit bytes, just its first kRawSearchCut
    // bytes are searched, and the other texts go in whole.
    const bool cut = msg.message_raw.size() > kRawSearchLimit;
    const std::string_view raw =
        cut ? std::string_view(msg.message_raw).substr(0, kRawSearchCut) : std::string_view(msg.message_raw);
    // Built in the buffer of the last message's search text: one allocation less per message.
    std::string& s = msg.search_text;
    s.clear();
    s.reserve(msg.message_from.size() + msg.message_subject.size() + msg.message_nohtml.size() +
              msg.message_altbody.size() + msg.message_text.size() + raw.size());
    s += msg.message_from;
    s += msg.message_subject;
    s += msg.message_nohtml;
    s += msg.message_altbody;
    s += msg.message_text;
    s += raw;
    ++msg.texts_generation;
    if (cut) write_log(m, "Next message is large - only looking at first 15k of raw");
}

std::string domain_part(const std::string& address) {
    const size_t at = address.find('@');
    return at == std::string::npos ? address : address.substr(at + 1);
}

}  // namespace qf
