/*
 * Builds and checks the per-message prepared form of search_text. prepare_search folds the text
 * and checks that it is exactly the run of the six texts, and records three stretches when it is.
 * current_prepared_search hands out the form only while generation, buffer and size still match
 * the message. PreparedSearchScope installs a fresh form for its lifetime and puts back the
 * previous one afterwards.
 */
#include "scoring/prepared_search.h"

#include <cstring>

#include "core/program_state.h"
#include "scoring/text_search.h"

namespace qf {

namespace {

// Bounds are checked by subtraction so that pos plus the size cannot overflow; bytes are compared
// exactly.
bool matches_at(const std::string& whole, size_t pos, std::string_view part) {
    return pos <= whole.size() && part.size() <= whole.size() - pos &&
           std::memcmp(whole.data() + pos, part.data(), part.size()) == 0;
}

}  // namespace

std::shared_ptr<PreparedSearch> prepare_search(const CurrentMessage& msg) {
    auto p = std::make_shared<PreparedSearch>();
    const std::string& s = msg.search_text;
    p->texts_generation = msg.texts_generation;
    p->source_data = s.data();
    p->source_size = s.size();
    fold_into(s, p->folded);

    // Check, piece by piece, that search_text is the run of the texts it is made of.
    std::string_view raw(msg.message_raw);
    // Example: a raw message of 15,501 bytes is taken as its first 15,000; one of exactly 15,500
    // is kept whole.
    if (raw.size() > kRawSearchLimit) raw = raw.substr(0, kRawSearchCut);
    const std::string_view parts[] = {msg.message_from,    msg.message_subject, msg.message_nohtml,
                                      msg.message_altbody, msg.message_text,    raw};
    size_t pos = 0;
    size_t begins[6];
    bool ok = true;
    // Stops at the first text that does not match at its expected offset.
    for (int i = 0; i < 6 && ok; ++i) {
        begins[i] = pos;
        ok = matches_at(s, pos, parts[i]);
        pos += parts[i].size();
    }
    // Trailing bytes beyond the six texts also make the stretches unusable.
    if (ok && pos == s.size()) {
        p->segments_valid = true;
        p->subject_begin = begins[1];
        p->subject_end = begins[1] + parts[1].size();
        p->nohtml_begin = begins[2];
        p->nohtml_end = begins[2] + parts[2].size();
        p->text_begin = begins[4];
        p->text_end = begins[4] + parts[4].size();
    }
    return p;
}

const PreparedSearch* current_prepared_search(const Main& m) {
    const PreparedSearch* p = m.message.prepared_search.get();
    if (!p) return nullptr;
    // Three compares: this runs for every phrase test.
    if (p->texts_generation != m.message.texts_generation || p->source_data != m.message.search_text.data() ||
        p->source_size != m.message.search_text.size())
        return nullptr;
    return p;
}

// previous_ may be null; the destructor restores it either way.
PreparedSearchScope::PreparedSearchScope(Main& m) : m_(m), previous_(std::move(m.message.prepared_search)) {
    m_.message.prepared_search = prepare_search(m_.message);
}

PreparedSearchScope::~PreparedSearchScope() { m_.message.prepared_search = std::move(previous_); }

}  // namespace qf
