#include "platform/bounded_read.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace qf {
namespace {

// Lines over the cap are left out or cut, the total stops the read at a whole line, and what fits
// is read byte for byte (CR LF, a last line without its end).
TEST(ReadLinesCappedTest, LongLinesAndLargeFilesCostNoMoreThanTheirCaps) {
    test::TempDir dir;
    const std::string path = dir.file("text");
    const std::string big(3 * 1024 * 1024, 'b');  // a few MB over a line cap of 10
    struct Case {
        const char* name;
        std::string text;
        LineCaps caps;
        std::string expected;
        size_t long_lines;
        bool over_total;
    };
    const Case cases[] = {
        {"fits", "one\r\ntwo\r\nlast", {10}, "one\r\ntwo\r\nlast", 0, false},
        {"empty", "", {10}, "", 0, false},
        {"exactly the cap", "0123456789\nx\n", {10}, "0123456789\nx\n", 0, false},
        {"long line left out", "a\n" + big + "\r\nb\n", {10}, "a\nb\n", 1, false},
        {"long line cut",
         "a\n" + big + "\r\nb\n",
         {10, static_cast<size_t>(-1), true},
         "a\nbbbbbbbbbb\nb\n",
         1,
         false},
        {"long last line", "a\n" + big, {10}, "a\n", 1, false},
        {"over the total", "aaaa\nbbbb\ncccc\n", {10, 12}, "aaaa\nbbbb\n", 0, true},
        {"total of whole lines", "aaaa\nbbbb\n", {10, 10}, "aaaa\nbbbb\n", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(path, c.text);
        std::string data = "stale";
        std::string error;
        CappedRead report;
        ASSERT_TRUE(read_lines_capped(path, c.caps, data, report, error)) << error;
        EXPECT_EQ(data, c.expected);
        EXPECT_EQ(report.long_lines, c.long_lines);
        EXPECT_EQ(report.over_total, c.over_total);
        EXPECT_EQ(report.whole(), c.long_lines == 0 && !c.over_total);
    }
    std::string data, error;
    CappedRead report;
    EXPECT_FALSE(read_lines_capped(dir.file("missing"), LineCaps{10}, data, report, error));
    EXPECT_FALSE(read_lines_capped(dir.path(), LineCaps{10}, data, report, error));
}

}  // namespace
}  // namespace qf
