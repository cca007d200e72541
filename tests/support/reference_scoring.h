// A plain second implementation of the phrase tests, written straight from their definition:
// every call folds copies of the texts and searches them afresh. It shares no code with the
// program's own tests (only Main, write_log and ScoreOverflow), so comparing the two on many
// inputs checks the fast path's search, facts and arithmetic together.
#pragma once

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "scoring/point_model.h"

namespace qf::reference {

// Only the ASCII letters A to Z are folded; every other byte, including each byte of a UTF-8
// sequence, stays as it is.
inline std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Like lower, only a to z change, so upper(p) == lower(p) holds exactly when p contains no ASCII
// letter.
inline std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// 1-based position of the first case-insensitive occurrence at or after `start`, 0 when none.
inline size_t instr(size_t start, const std::string& text, const std::string& phrase) {
    // `start` must be at least 1, since the search begins at index start - 1. For example instr(1,
    // "abc", "B") finds index 1 and returns 2.
    const size_t p = lower(text).find(lower(phrase), start - 1);
    return p == std::string::npos ? 0 : p + 1;
}

// The sum is taken in 64 bits. When it falls outside the 32-bit range, ScoreOverflow is thrown
// before spam_index changes.
inline void add(Main& m, int64_t points) {
    const int64_t sum = static_cast<int64_t>(m.message.spam_index) + points;
    if (sum < INT32_MIN || sum > INT32_MAX) throw ScoreOverflow();
    m.message.spam_index = static_cast<int32_t>(sum);
}

inline std::string fmt(double v) {
    if (v == 0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// Under the default round-to-nearest-even mode, a score of 0 plus a bonus of 2.5 becomes 2, not 3.
// Out of range throws as add does.
inline void add_bonus(Main& m, double bonus) {
    const double r = std::nearbyint(static_cast<double>(m.message.spam_index) + bonus);
    if (r < INT32_MIN || r > INT32_MAX) throw ScoreOverflow();
    m.message.spam_index = static_cast<int32_t>(r);
}

inline void test_phrase(Main& m, const std::string& phrase, int32_t points) {
    auto& msg = m.message;
    // The counter runs from 1 to 7. The call that finds it at 7 resets it and delivers pending
    // events, so events go out once every seven calls.
    if (m.schedule.phrase_test_counter > 6) {
        m.schedule.phrase_test_counter = 0;
        m.services.events.deliver_pending();
    }
    m.schedule.phrase_test_counter = static_cast<int16_t>(m.schedule.phrase_test_counter + 1);
    // At two and a half times the threshold, scoring stops before any search. With a threshold of
    // 100, a score of 250 ends it.
    if (msg.spam_index >= 2.5 * m.settings.spam_threshold) {
        msg.stopped_filtering = true;
        return;
    }
    const size_t p = instr(1, msg.search_text, phrase);
    if (p == 0) return;
    add(m, points);
    write_log(m, "Found: " + phrase + " / " + std::to_string(points));
    if (points > 1500) {
        msg.purge_flag = true;
        write_log(m, "Single item over 1500 - qualified for purging");
    }
    // The bonuses are fractions of the points: with 100 points, a phrase followed by ! gains 40
    // more, and one followed by !! gains a further 30.
    if (instr(1, msg.search_text, phrase + "!") > 0) {
        const double b = points * 0.4;
        add_bonus(m, b);
        write_log(m, "Last string followed by '!' " + fmt(b) + " bonus points!");
        if (instr(1, msg.search_text, phrase + "!!") > 0) {
            const double b2 = points * 0.3;
            add_bonus(m, b2);
            write_log(m, "Last string followed by '!!' " + fmt(b2) + " bonus points!");
        }
    }
    if (points > 0 && instr(1, msg.message_nohtml, phrase) > 0 && instr(1, msg.message_text, phrase) == 0) {
        const double b = points * 0.5;
        add_bonus(m, b);
        write_log(m, "Last text string was found only in the HTML-free version of the message" + fmt(b) +
                         " bonus points!");
    }
    // Only the first occurrence, at p, is compared with the upper-case phrase. Phrases of five
    // bytes or fewer, those starting with '<' and those without an ASCII letter never qualify.
    if (points > 0 && phrase.size() > 5 && phrase[0] != '<' && upper(phrase) != lower(phrase) &&
        msg.search_text.substr(p - 1, phrase.size()) == upper(phrase)) {
        const double b = points * 0.5;
        add_bonus(m, b);
        write_log(m, "Last text string was all upper case " + fmt(b) + " bonus points!");
    }
    if (instr(1, msg.message_subject, phrase) > 0) {
        // In the subject, positive points under 300 count as 180. So 50 adds 180, while 400 adds
        // 400 and negative points add themselves.
        const int32_t amount = (points >= 1 && points <= 299) ? 180 : points;
        add(m, amount);
        write_log(m, "Last string found in subject: " + phrase + " / " + std::to_string(amount));
    }
}

inline void test_header_phrase(Main& m, const std::string& phrase, int32_t points) {
    if (instr(1, m.message.message_header, phrase) == 0) return;
    add(m, points);
    write_log(m, "Found in header: " + phrase + " / " + std::to_string(points));
}

inline void test_short(Main& m, const std::string& text, const std::string& phrase, int32_t points,
                       const std::string& head, int bonus) {
    const size_t p = instr(1, text, phrase);
    if (p == 0) return;
    add(m, points);
    write_log(m, head + phrase + " / " + std::to_string(points));
    // Only the first occurrence is compared. The bonus is a fixed whole number added through add,
    // not a fraction of the points.
    if (phrase.size() > 3 && text.substr(p - 1, phrase.size()) == upper(phrase)) {
        add(m, bonus);
        write_log(m, "Last text string was all upper case - " + std::to_string(bonus) + " bonus points!");
    }
}

inline void test_subject_phrase(Main& m, const std::string& phrase, int32_t points) {
    test_short(m, m.message.message_subject, phrase, points, "Found in Subject: ", 250);
}

inline void test_sender_phrase(Main& m, const std::string& phrase, int32_t points) {
    test_short(m, m.message.message_from, phrase, points, "Found in Sender: ", 150);
}

inline void test_phrase_counted(Main& m, const std::string& term, int32_t each, int32_t cap) {
    int64_t count = 0;
    if (m.message.spam_index < 2 * m.settings.spam_threshold) {
        size_t start = 1;
        for (;;) {
            // Each search restarts one past the last hit, so overlapping hits count: "aa" in "aaa"
            // counts twice.
            const size_t p = instr(start, m.message.search_text, term);
            if (p == 0) break;
            ++count;
            write_log(m, "Found: " + term + " / " + std::to_string(each));
            start = p + 1;
        }
        try {
            // The total is capped: 3 hits at 40 each under a cap of 100 add 100. An overflow is
            // caught, so the score stays as it was and the count is still stored.
            if (each * count < cap) {
                add(m, each * count);
            } else {
                write_log(m, "Some points on last term discounted");
                add(m, cap);
            }
        } catch (const ScoreOverflow&) {
        }
    }
    // The count is clamped to 32767. At twice the threshold or above, nothing is searched and it
    // is 0.
    m.message.last_term_count = static_cast<int16_t>(count > 32767 ? 32767 : count);
}

}  // namespace qf::reference
