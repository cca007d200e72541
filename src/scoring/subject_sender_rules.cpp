/*
 * Scores the subject and the sender with a fixed table of phrases, each row handed to
 * test_subject_phrase or test_sender_phrase with its points, and with a count of the unusual
 * characters in the subject. check_subject_and_sender runs the first row of the table, then
 * score_subject_characters, then the remaining rows in table order, and ends with points for an
 * empty From line. The character rule walks the subject by UTF-8 sequences, so one accented letter
 * counts once, not once per byte. subject_sender_table gives the same rows as a read-only span.
 */
#include "scoring/subject_sender_rules.h"

#include <string>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "scoring/phrase_tests.h"
#include "scoring/point_model.h"

namespace qf {

namespace {

// Short names for the two tests, so each row of the table fits on one line.
constexpr auto kSubject = SubjectSenderRow::Test::kSubject;
constexpr auto kSender = SubjectSenderRow::Test::kSender;

// Character-set names ("KOI8-R", "koi8", "windows-1251", "iso-8859-1") catch subjects that carry
// the name of their encoding; "$B" and "(B" are the tails of the escape sequences of Japanese
// subjects. A phrase that stands twice ("medication", "hardcore") is two rows, and each counts.
constexpr SubjectSenderRow kTable[] = {
    {kSubject, "KOI8-R", 3000},
    {kSubject, " ecard", 900},
    {kSubject, " e-card", 900},
    {kSubject, " e card", 900},
    {kSubject, "ecard ", 900},
    {kSubject, "e-card ", 900},
    {kSubject, "e card ", 900},
    {kSubject, "your video file ", 600},
    {kSubject, " (u save ", 900},
    {kSubject, "Momentous letter.", 600},
    {kSubject, "Momentous note.", 600},
    {kSubject, "serious letter.", 300},
    {kSubject, "Serious note.", 300},
    {kSubject, "Weighty letter.", 700},
    {kSubject, "Weighty note.", 700},
    {kSubject, "Essential letter.", 700},
    {kSubject, "Essential note.", 700},
    {kSubject, "Significant letter.", 400},
    {kSubject, "Significant note.", 500},
    {kSubject, "newsletter", 250},
    {kSubject, "medication", 400},
    {kSubject, "URGENT ASSISTANCE", 550},
    {kSubject, "URGENT BUSINESS", 550},
    {kSubject, "URGENT BUSINESS ASSISTANCE", 550},
    {kSubject, "REQUEST FOR ASSISTANCE", 400},
    {kSubject, "***spam***", 1000},
    {kSubject, "Y EXPL", 200},
    {kSubject, "Y EKSPL", 400},
    {kSubject, "(r)", 300},
    {kSubject, "(tm)", 300},
    {kSubject, " rape", 180},
    {kSubject, "medication", 200},
    {kSubject, "agra", 250},
    {kSubject, "iso-8859-1", 190},
    {kSubject, "koi8", 2000},
    {kSubject, "windows-1251", 2000},
    {kSubject, "urgent respond", 400},
    {kSubject, "urgent response", 300},
    {kSubject, "prompt response", 200},
    {kSubject, "urgency", 80},
    {kSubject, "urgent", 80},
    {kSubject, "single", 225},
    {kSubject, "swinger", 450},
    {kSubject, "swingers", 450},
    {kSubject, "swinging", 450},
    {kSubject, " watches", 350},
    {kSubject, "mature", 160},
    {kSubject, "cheat", 160},
    {kSubject, "cheap", 160},
    {kSubject, "$B", 200},
    {kSubject, "(B", 200},
    {kSubject, "software", 220},
    {kSubject, "prescription", 375},
    {kSubject, "Pharmacy", 250},
    {kSubject, "Pha", 175},
    {kSubject, "macy", 175},
    {kSubject, "rmacy", 220},
    {kSubject, "super", 60},
    {kSubject, "girl", 60},
    {kSubject, "rolex", 750},
    {kSubject, "?", 80},
    {kSubject, "movies", 50},
    {kSubject, "hardcore", 280},
    {kSubject, " gay ", 120},
    {kSubject, " gays ", 230},
    {kSubject, " virgins ", 200},
    {kSubject, " virgin ", 200},
    {kSubject, "russian", 150},
    {kSubject, "get", 80},
    {kSubject, "your", 80},
    {kSubject, "online", 120},
    {kSubject, "adv:", 700},
    {kSubject, "rich", 60},
    {kSubject, "meds", 180},
    {kSubject, "hot", 70},
    {kSubject, "girls", 250},
    {kSubject, "babes", 250},
    {kSubject, "money", 250},
    {kSender, "money", 250},
    {kSubject, "credit", 400},
    {kSender, "credit", 400},
    {kSubject, "free", 350},
    {kSender, "free", 350},
    {kSubject, "cash", 250},
    {kSender, "cash", 250},
    {kSubject, "debt", 300},
    {kSender, "debt", 300},
    {kSubject, "guarantee", 300},
    {kSender, "guarantee", 500},
    {kSubject, "%", 100},
    {kSubject, "@", 100},
    {kSubject, "$", 180},
    {kSender, "!", 200},
    {kSender, "$", 250},
    {kSubject, "XXX", 400},
    {kSubject, "slut", 400},
    {kSubject, " cum ", 400},
    {kSubject, "hardcore", 400},
    {kSubject, "horny", 400},
    {kSubject, "chicks", 300},
    {kSubject, "hooters", 400},
    {kSubject, "breast", 400},
    {kSubject, "pussy", 400},
    {kSubject, "dick", 300},
    {kSubject, "cock", 225},
    {kSubject, "hard cock", 325},
    {kSubject, "up her ass", 300},
    {kSubject, "up his ass", 300},
    {kSubject, "c0ck", 500},
    {kSubject, "porn", 300},
    {kSubject, "porno", 275},
    {kSubject, "hot teens", 500},
    {kSubject, "penis", 500},
    {kSubject, "penile", 550},
    {kSubject, "viagra", 600},
    {kSubject, "viag", 250},
};

// At 30 points a character, the cap of 250 is reached at nine characters. The allowance of 60 is
// worth two characters, so a subject whose only counted character is its '.' ends at 30 - 60 =
// -30.
constexpr int32_t kPointsPerCharacter = 30;
constexpr int32_t kOneDotAllowance = 60;
constexpr int32_t kCharacterPointsCap = 250;
constexpr int32_t kBlankSenderPoints = 400;

// Digits, punctuation other than ":" and every byte from 0x80 up are not plain. "Re: 50%" has
// three counted characters, which gives 90 points.
bool plain_title_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == ':';
}

// A position past the end of the text is never a continuation, so a sequence cut short by the end
// of the subject falls back to one byte.
bool continuation(std::string_view s, size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// Bytes of the character that starts at i: a whole UTF-8 sequence counts as one character, and
// a byte that starts none counts alone.
size_t character_length(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    // Lead bytes C2-DF, E0-EF and F0-F4 announce sequences of 2, 3 and 4 bytes. C0, C1, F5-FF and
    // a stray continuation byte start no sequence and keep n at 1.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
    }
    // If any announced continuation byte is missing, the lead counts alone and the bytes after it
    // are walked again as characters of their own. "é" (C3 A9) returns 2.
    for (size_t k = 1; k < n; ++k)
        if (!continuation(s, i + k)) return 1;
    return n;
}

void run_row(Main& m, const SubjectSenderRow& row) {
    // Any row whose test is not kSubject goes to the sender test.
    if (row.test == kSubject) {
        test_subject_phrase(m, row.phrase, row.points);
    } else {
        test_sender_phrase(m, row.phrase, row.points);
    }
}

}  // namespace

// The span points at the constexpr table of static storage, so it stays valid for the whole run.
std::span<const SubjectSenderRow> subject_sender_table() { return kTable; }

void score_subject_characters(Main& m) {
    const std::string_view subject = m.message.message_subject;
    // count and points are 64-bit, so 30 times a large count cannot overflow before the cap is
    // applied.
    int64_t count = 0;
    for (size_t i = 0; i < subject.size();) {
        const size_t n = character_length(subject, i);
        // Every multi-byte character counts, whatever it is; a single byte counts only when
        // plain_title_byte rejects it.
        if (n > 1 || !plain_title_byte(static_cast<unsigned char>(subject[i]))) {
            ++count;
            write_log_lazily(m, [&] {
                std::string line = "Found: ";
                line.append(subject.substr(i, n));
                line += "in title";
                return line;
            });
        }
        // i moves over the whole character, so continuation bytes are never tested on their own.
        i += n;
    }
    int64_t points = kPointsPerCharacter * count;
    // The 60 come off once, however many dots there are, and before the cap: ten counted
    // characters including a dot give 300 - 60 = 240, under 250.
    if (subject.find('.') != std::string_view::npos) {
        points -= kOneDotAllowance;
        write_log(m, "allowing one '.' in title");
    }
    if (points > kCharacterPointsCap) {
        points = kCharacterPointsCap;
        write_log(m, "Title points reduced");
    }
    try {
        add_points(m, points);
    } catch (const ScoreOverflow&) {
        // This rule passes over a failing addition and still logs its points.
    }
    write_log_lazily(m, [&] { return format_points(points) + " points for subject characters"; });
}

void check_subject_and_sender(Main& m) {
    const std::span<const SubjectSenderRow> rows = kTable;
    // The first row (KOI8-R, 3000) is the only one run before the character rule; subspan(1) below
    // skips it so that it is not run twice.
    run_row(m, rows.front());
    score_subject_characters(m);
    for (const SubjectSenderRow& row : rows.subspan(1)) run_row(m, row);
    // Only an empty string counts here; a From line made of blanks is not empty.
    if (m.message.message_from.empty()) {
        add_points(m, kBlankSenderPoints);
        write_log(m, "Sender is blank - 400 points");
    }
}

}  // namespace qf
