// The five phrase tests through which the phrase tables, the known lists and most textual rules
// add points to `spam_index`:
//
//   test_phrase          body test on search_text, with stop level, purge mark and bonuses
//   test_header_phrase   on message_header
//   test_subject_phrase  on message_subject, with the 250-point capitals bonus
//   test_sender_phrase   on message_from, with the 150-point capitals bonus
//   test_phrase_counted  counts a term in search_text, under the 2 x threshold gate, with a cap
//
// Phrases are found anywhere, without regard to (ASCII) case; blanks are part of a phrase. The
// four plain tests let ScoreOverflow pass to their caller; the counted test swallows it.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/program_state.h"
#include "scoring/point_model.h"

namespace qf {

struct Main;

// What one body-test row needs to know about its phrase in the current message.
struct PhraseFacts {
    bool found = false;
    size_t first_pos = 0;     // first occurrence in search_text (byte position)
    bool bang = false;        // phrase + "!" occurs in search_text
    bool bangbang = false;    // phrase + "!!" occurs in search_text
    bool in_subject = false;  // occurs in message_subject
    bool in_nohtml = false;   // occurs in message_nohtml
    bool in_text = false;     // occurs in message_text
};

void test_phrase(Main& m, std::string_view phrase, int32_t points);
void test_header_phrase(Main& m, std::string_view phrase, int32_t points);
// What test_header_phrase does once the header is known to hold the phrase (found by a scan).
void header_phrase_found(Main& m, std::string_view phrase, int32_t points);
void test_subject_phrase(Main& m, std::string_view phrase, int32_t points);
void test_sender_phrase(Main& m, std::string_view phrase, int32_t points);
void test_phrase_counted(Main& m, std::string_view term, int32_t points_each, int32_t cap);

// The parts of the body test, for the table runner that finds the facts of all its rows at once.
// Step 1 (event delivery every seventh call) and step 2 (stop level) for one call: returns false
// when the call must stop here.
inline bool body_test_may_search(Main& m) {
    auto& counter = m.schedule.phrase_test_counter;
    if (counter > 6) {
        counter = 0;
        m.services.events.deliver_if_due();
    }
    counter = static_cast<int16_t>(counter + 1);
    if (at_stop_level(m.message.spam_index, m.settings.spam_threshold)) {
        m.message.stopped_filtering = true;
        return false;
    }
    return true;
}

// Steps 4 to 9 for a phrase that was found.
void apply_phrase_hit(Main& m, std::string_view phrase, int32_t points, const PhraseFacts& facts);

}  // namespace qf
