#include "mailcheck/message_texts.h"

#include "core/log_writer.h"
#include "core/program_state.h"
#include "scoring/text_search.h"

namespace qf {

std::string make_message_text(std::string_view raw_text) {
    std::string s;
    BlankRunWriter writer(s, raw_text.size(), 2);
    for (const char c : raw_text) writer.put((c == '\n' || c == '\r' || c == '-') ? ' ' : c);
    writer.finish();
    return s;
}

std::string finish_nohtml(std::string_view html_to_text) {
    std::string s;
    BlankRunWriter writer(s, html_to_text.size(), 3);
    for (const char c : html_to_text) {
        if (c == '.' || c == ':' || c == '*') continue;
        writer.put(c == '|' ? 'l' : c == '\t' ? ' ' : c);
    }
    writer.finish();
    return s;
}

std::string subject_or_placeholder(std::string subject) {
    if (subject.empty()) return "(No Subject)";
    return subject;
}

void fill_search_text(Main& m) {
    auto& msg = m.message;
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
