/*
 * Checks the POP3 wire helpers against tables of input lines and expected results: reply status
 * and text, single UIDL and LIST lines and the maps built from whole lists, the APOP stamp, and
 * Pop3Reader. The reader tests feed bytes, read plain lines with take_line, and after start_answer
 * read answer lines with take_answer_line until finished. They then collect the unstuffed body
 * with take_answer, and bytes past the answer's end stay buffered for the next take_line.
 */
#include "platform/pop3_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>

namespace qf {
namespace {

TEST(Pop3WireTest, ReplyStatusAndText) {
    struct Case {
        const char* line;
        Pop3Status status;
        const char* text;
    };
    // Status needs an exact-case "+OK" or "-ERR" followed by a blank or the end of the line. The
    // text drops that word, turns each run of blanks and control bytes into one space and trims. A
    // line with neither status comes back whole.
    const Case cases[] = {
        {"+OK  ready\x01now \t ", Pop3Status::Ok, "ready now"},
        {"-ERR\tno such message", Pop3Status::Err, "no such message"},
        {"-ERR", Pop3Status::Err, ""},
        {"+ok fine", Pop3Status::Neither, "+ok fine"},
        {"-ER oops", Pop3Status::Neither, "-ER oops"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pop3_status(c.line), c.status) << c.line;
        EXPECT_EQ(pop3_reply_text(c.line), c.text) << c.line;
    }
    // The count is the first number after "+OK"; a word there gives nullopt rather than zero.
    EXPECT_EQ(pop3_stat_count("+OK 12 3400"), 12);
    EXPECT_EQ(pop3_stat_count("+OK twelve"), std::nullopt);
}

// The per-message reply (read behind its "+OK") and a line of the whole list give the same id.
TEST(Pop3WireTest, UidlLines) {
    struct Case {
        const char* line;
        size_t pos;
        int32_t n;
        const char* id;
    };
    // pos is where parsing starts, so 3 skips "+OK". n is 0 when the number is zero, past
    // INT32_MAX or not all digits, yet the id is still read, trimmed at both ends with its inner
    // blanks kept.
    const Case cases[] = {
        {"1 abc", 0, 1, "abc"},
        {"+OK 2  id with blanks\t ", 3, 2, "id with blanks"},
        {"2  id with blanks\t ", 0, 2, "id with blanks"},
        {"3", 0, 3, ""},
        {"0 abc", 0, 0, "abc"},
        {"2147483648 big", 0, 0, "big"},
        {"x1 abc", 0, 0, "abc"},
    };
    for (const Case& c : cases) {
        const Pop3UidlLine got = pop3_uidl_line(c.line, c.pos);
        EXPECT_EQ(got.n, c.n) << c.line;
        EXPECT_EQ(got.id, c.id) << c.line;
    }
}

TEST(Pop3WireTest, ListLines) {
    struct Case {
        const char* line;
        size_t pos;
        int32_t n;
        std::optional<int64_t> size;
    };
    // A size that is not all digits or does not fit int64 is nullopt, while a malformed number
    // such as "-1" gives n 0.
    const Case cases[] = {
        {"1 120", 0, 1, 120},
        {"+OK 7 4000 octets", 3, 7, 4000},
        {"2147483647 5", 0, INT32_MAX, 5},
        {"1 12a", 0, 1, std::nullopt},
        {"1 1234567890123456789", 0, 1, std::nullopt},
        {"1", 0, 1, std::nullopt},
        {"-1 50", 0, 0, 50},
    };
    for (const Case& c : cases) {
        const Pop3ListLine got = pop3_list_line(c.line, c.pos);
        EXPECT_EQ(got.n, c.n) << c.line;
        EXPECT_EQ(got.size, c.size) << c.line;
    }
}

// The whole lists: lines ending in CR LF or LF alike, unusable lines left out, the first line of
// a number listed twice kept.
TEST(Pop3WireTest, WholeLists) {
    // Traced: "0 zero", "3" with no id, "x" and the empty line are dropped, "1 again" loses to the
    // earlier "1 abc", and "4 last" needs no line end.
    EXPECT_EQ(pop3_uidl_list("1 abc\r\n2  b c \n0 zero\r\n3\r\nx\r\n\r\n1 again\r\n4 last"),
              (std::map<int32_t, std::string>{{1, "abc"}, {2, "b c"}, {4, "last"}}));
    // Only 1 and 5 survive: "12a" and "3" have no size, "-1" has no number, the second 1 is
    // ignored, and a lone CR still ends "5 7".
    EXPECT_EQ(pop3_size_list("1 120\r\n2 12a\n3\r\n-1 5\r\n1 999\r\n5 7\r"),
              (std::map<int32_t, int64_t>{{1, 120}, {5, 7}}));
    EXPECT_TRUE(pop3_uidl_list("").empty());
}

TEST(Pop3WireTest, ApopStampAndDigest) {
    const std::string stamp = pop3_apop_stamp("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>");
    EXPECT_EQ(stamp, "<1896.697170952@dbc.mtview.ca.us>");
    EXPECT_EQ(pop3_apop_digest(stamp, "tanstaaf"), "c4c9334bac560ecc979e58001b3e22fb");
    EXPECT_EQ(pop3_apop_stamp("+OK ready <unclosed"), "");
    // An embedded NUL counts as a line break; the explicit length keeps it in the string.
    EXPECT_TRUE(pop3_has_line_break(std::string("a\0b", 3)));
    EXPECT_FALSE(pop3_has_line_break("user name"));
}

TEST(Pop3WireTest, ReaderTakesLinesAndUnstuffsAnswers) {
    Pop3Reader reader(64);
    std::string line;
    reader.append("+OK 2 me", 8);
    EXPECT_EQ(reader.take_line(line), Pop3Reader::Result::Wait);
    reader.append("ssages\r\n", 8);
    ASSERT_EQ(reader.take_line(line), Pop3Reader::Result::Line);
    EXPECT_EQ(line, "+OK 2 messages");

    const std::string answer = "..stuffed\r\nplain\n.\r\n+OK next\r\n";
    // false marks a non-list answer. "..stuffed" loses one dot, the bare-LF line keeps its LF, and
    // the "." line ends the answer without being part of it.
    reader.start_answer(1024, false);
    reader.append(answer.data(), answer.size());
    bool finished = false;
    while (reader.take_answer_line(finished) == Pop3Reader::Result::Line && !finished) {
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(reader.take_answer(), ".stuffed\r\nplain\n");
    EXPECT_FALSE(reader.in_answer());
    ASSERT_EQ(reader.take_line(line), Pop3Reader::Result::Line);
    EXPECT_EQ(line, "+OK next");
}

// However the bytes come in (a byte at a time, in odd pieces, read into the reader in place), an
// answer is the same text, unstuffed, ends at its "." line, and leaves the next reply alone.
TEST(Pop3WireTest, ReaderAnswerIsTheSameInAnyPieces) {
    const std::string wire =
        "Subject: a\r\n\r\nline one\r\n..dotted\r\n..\r\nx\r\nbare lf\n...\r\nlast .\r\n.\r\n+OK next\r\n";
    const std::string message =
        "Subject: a\r\n\r\nline one\r\n.dotted\r\n.\r\nx\r\nbare lf\n..\r\nlast .\r\n";
    // Small pieces split CR LF and the "." line across reads; the last size delivers everything at
    // once.
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{13}, wire.size()}) {
        SCOPED_TRACE(piece);
        Pop3Reader reader(64);
        reader.start_answer(1024, false);
        bool finished = false;
        size_t at = 0;
        for (; at < wire.size() && !finished; at += piece) {
            const size_t n = std::min(piece, wire.size() - at);
            // Five extra bytes are reserved and then given back, as a read that brought fewer
            // bytes than asked would leave them.
            char* space = reader.append_space(n + 5);
            std::copy_n(wire.data() + at, n, space);
            reader.drop_unfilled(5);  // a read that brought less than there was room for
            while (!finished && reader.take_answer_line(finished) == Pop3Reader::Result::Line) {
            }
            reader.compact();
        }
        ASSERT_TRUE(finished);
        EXPECT_EQ(reader.take_answer(), message);
        // at already points past the piece that held the terminator, so the rest of the wire is
        // appended before "+OK next" is read.
        if (at < wire.size()) reader.append(wire.data() + at, wire.size() - at);
        std::string line;
        ASSERT_EQ(reader.take_line(line), Pop3Reader::Result::Line);
        EXPECT_EQ(line, "+OK next");
    }
}

TEST(Pop3WireTest, ReaderBounds) {
    {
        Pop3Reader reader(8);
        std::string line;
        reader.append("123456789", 9);
        // Nine bytes with no line end already exceed the 8-byte limit, so LineTooLong comes
        // without waiting for more.
        EXPECT_EQ(reader.take_line(line), Pop3Reader::Result::LineTooLong);
    }
    {
        Pop3Reader reader(64);
        bool finished = false;
        reader.start_answer(10, false);
        reader.append("0123456789AB\r\n", 14);
        // A 12-byte line passes the 10-byte cap of a non-list answer, which fails on that line.
        EXPECT_EQ(reader.take_answer_line(finished), Pop3Reader::Result::ReplyTooLarge);
    }
    {
        // A list past its cap is read to its end and dropped.
        Pop3Reader reader(64);
        bool finished = false;
        // true marks a list. Once past its cap it still reads each line up to ".", then reports
        // overflowed and gives an empty answer.
        reader.start_answer(10, true);
        const std::string list = "1 aaaa\r\n2 bbbb\r\n.\r\n";
        reader.append(list.data(), list.size());
        EXPECT_EQ(reader.take_answer_line(finished), Pop3Reader::Result::Line);
        EXPECT_EQ(reader.take_answer_line(finished), Pop3Reader::Result::Line);
        EXPECT_EQ(reader.take_answer_line(finished), Pop3Reader::Result::Line);
        EXPECT_TRUE(finished);
        EXPECT_TRUE(reader.overflowed());
        EXPECT_EQ(reader.take_answer(), "");
    }
}

}  // namespace
}  // namespace qf
