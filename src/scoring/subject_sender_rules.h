// The subject and sender rules: a fixed table of subject and sender phrases, the rule on the
// characters of the subject, and points for a message without a sender.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qf {

struct Main;

// A row of the subject and sender table: the phrase goes to test_subject_phrase or to
// test_sender_phrase with its points.
struct SubjectSenderRow {
    enum class Test : uint8_t { kSubject, kSender };
    Test test;
    std::string_view phrase;
    int32_t points;
};

// The whole table, in its order: the first row runs before the character rule, the rest after.
std::span<const SubjectSenderRow> subject_sender_table();

// Runs the first row, the character rule, the other rows, then gives 400 points to a message
// whose From line is empty. An overflow of the score passes to the caller.
void check_subject_and_sender(Main& m);

// Each character of the subject other than A-Z, a-z, the blank and ":" counts 30 points (one
// line per character); one "." anywhere takes 60 off once; at most 250. The points are added
// and logged every time, also when they are 0 or below. An overflow of the score is passed over.
void score_subject_characters(Main& m);

}  // namespace qf
