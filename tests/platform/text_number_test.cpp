/*
 * Checks three parsers of a number at the start of a text against one table, where each row gives
 * the text and what each parser must return.
 */
#include "platform/text_number.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(TextNumberTest, LeadingDigitsCountAndNothingThrows) {
    struct Case {
        const char* text;
        std::optional<int64_t> number;
        int32_t as_long;
        int16_t as_int;
    };
    // Leading spaces, tabs and one sign are skipped, and digits stop at the first other character.
    // No digit right after the sign gives no number and 0. Values out of range clamp, so "40000"
    // gives 32767 as an int16.
    const Case cases[] = {
        {"30", 30, 30, 30},
        {"  600", 600, 600, 600},
        {"\t45", 45, 45, 45},
        {"120abc", 120, 120, 120},
        {"12.9", 12, 12, 12},
        {"-5", -5, -5, -5},
        {"+7", 7, 7, 7},
        {"007", 7, 7, 7},
        {"", std::nullopt, 0, 0},
        {"abc", std::nullopt, 0, 0},
        {"-", std::nullopt, 0, 0},
        {"- 5", std::nullopt, 0, 0},
        {"1 2", 1, 1, 1},
        {"40000", 40000, 40000, 32767},
        {"-40000", -40000, -40000, -32768},
        {"99999999999", 99999999999, 2147483647, 32767},
        {"-99999999999", -99999999999, -2147483648, -32768},
        {"99999999999999999999999999", INT64_MAX, 2147483647, 32767},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(leading_number(c.text), c.number) << '"' << c.text << '"';
        EXPECT_EQ(val_long(c.text), c.as_long) << '"' << c.text << '"';
        EXPECT_EQ(val_int(c.text), c.as_int) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace qf
