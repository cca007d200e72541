/*
 * Tests the point arithmetic that scoring relies on. checked_sum adds a 64-bit amount to a 32-bit
 * total and must throw ScoreOverflow whenever the exact sum leaves the int32 range. add_points
 * must leave spam_index untouched when it throws. rounded_sum rounds the sum to an integer,
 * sending halves to the even neighbour. format_points and format_number give the number text
 * written to the log. Each table row is tagged with SCOPED_TRACE, so a failure names its inputs.
 */
#include "scoring/point_model.h"

#include <gtest/gtest.h>

#include <climits>

#include "support/fakes.h"

namespace qf {
namespace {

TEST(PointModelTest, CheckedSumRaisesOutsideTheRangeAndNeverWraps) {
    struct Row {
        int32_t total;
        int64_t points;
        bool overflow;
    };
    // The rows sit on both edges of int32: INT32_MAX - 1 + 1 fits and INT32_MAX + 1 does not. The
    // INT64_MAX and INT64_MIN amounts fail even from a total of 0, so the check cannot rely on a
    // 64-bit addition that wraps.
    for (const Row& r : std::vector<Row>{{INT32_MAX - 1, 1, false},
                                         {INT32_MAX, 1, true},
                                         {INT32_MIN + 1, -1, false},
                                         {INT32_MIN, -1, true},
                                         {0, INT64_MAX, true},
                                         {0, INT64_MIN, true},
                                         {-5, 10, false}}) {
        SCOPED_TRACE(std::to_string(r.total) + " + " + std::to_string(r.points));
        if (r.overflow) {
            EXPECT_THROW(checked_sum(r.total, r.points), ScoreOverflow);
        } else {
            // The expected value is summed in 64 bits, so the comparison itself cannot wrap.
            EXPECT_EQ(checked_sum(r.total, r.points), static_cast<int64_t>(r.total) + r.points);
        }
    }
    test::TestMain t;
    // INT32_MAX - 3 + 4 is INT32_MAX + 1, one past the top.
    t.m.message.spam_index = INT32_MAX - 3;
    EXPECT_THROW(add_points(t.m, 4), ScoreOverflow);
    EXPECT_EQ(t.m.message.spam_index, INT32_MAX - 3);  // unchanged
}

// The sum is rounded, not the bonus: halves go to the even neighbour of the running total.
TEST(PointModelTest, RoundedSumTakesHalvesToTheEvenNeighbour) {
    struct Row {
        int32_t total;
        double amount;
        int32_t expected;
    };
    // Traced: 33 + 16.5 = 49.5 goes to 50; 34 + 16.5 = 50.5 also goes to 50; 35 + 7.5 = 42.5 goes
    // to 42; 36 + 7.5 = 43.5 goes to 44; -1 - 0.5 = -1.5 goes to -2; 0 + 2.5 goes to 2.
    for (const Row& r : std::vector<Row>{{33, 16.5, 50},
                                         {34, 16.5, 50},
                                         {35, 7.5, 42},
                                         {36, 7.5, 44},
                                         {33, 13.2, 46},
                                         {0, -0.5, 0},
                                         {-1, -0.5, -2},
                                         {0, 2.5, 2},
                                         {0, -40000, -40000}}) {
        SCOPED_TRACE(std::to_string(r.total) + " + " + std::to_string(r.amount));
        EXPECT_EQ(rounded_sum(r.total, r.amount), r.expected);
    }
    // INT32_MAX - 1 + 1.4 rounds down to INT32_MAX and fits. With 1.5 the sum is INT32_MAX + 0.5,
    // and INT32_MAX is odd, so it rounds up past the range. INT32_MIN - 0.6 rounds to INT32_MIN -
    // 1.
    EXPECT_EQ(rounded_sum(INT32_MAX - 1, 1.4), INT32_MAX);
    EXPECT_THROW(rounded_sum(INT32_MAX - 1, 1.5), ScoreOverflow);
    EXPECT_THROW(rounded_sum(INT32_MIN, -0.6), ScoreOverflow);
    EXPECT_EQ(rounded_sum(INT32_MIN, -0.5), INT32_MIN);  // INT32_MIN is even
}

TEST(PointModelTest, LogNumberFormats) {
    EXPECT_EQ(format_points(-250), "-250");
    EXPECT_EQ(format_points(0), "0");
    struct Row {
        double value;
        const char* text;
    };
    // The products such as 33 * 0.4 carry binary error, and each must still print its short
    // decimal. The rows pin these rules: at most 15 significant digits (1/3), 0.1 + 0.2 prints as
    // 0.3, negative zero prints as 0, and a very small value such as 1e-5 switches to exponent
    // form.
    for (const Row& r : std::vector<Row>{{33 * 0.4, "13.2"},
                                         {25 * 0.3, "7.5"},
                                         {-100000 * 0.4, "-40000"},
                                         {80, "80"},
                                         {0.5, "0.5"},
                                         {-0.0, "0"},
                                         {0.1 + 0.2, "0.3"},
                                         {1.0 / 3, "0.333333333333333"},
                                         {1e-5, "1E-05"},
                                         {123456789012.5, "123456789012.5"}}) {
        EXPECT_EQ(format_number(r.value), r.text);
    }
}

}  // namespace
}  // namespace qf
