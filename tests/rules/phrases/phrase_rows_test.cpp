// The check every built-in phrase table passes when it is compiled: it refuses a table with an
// empty phrase, a control character (but for a CR or TAB that ends one of the table's line-end
// rows), a row number out of order or a row number given twice.
#include "rules/phrases/phrase_rows.h"

#include <gtest/gtest.h>

#include <vector>

#include "rules/phrases/builtin_tables.h"

namespace qf {
namespace {

constexpr RowSource G = RowSource::given;
constexpr RowSource O = RowSource::ours;

// A sound table of three rows, and what one change to it makes of it.
struct Case {
    const char* what;
    std::vector<TableRow> rows;
    std::vector<int> line_end_rows;
    RowFault fault;
    int row;  // the faulty row's number
};

TEST(PhraseRowsTest, CheckRefusesEveryFaultAndNamesTheRow) {
    const Case cases[] = {
        {"sound",
         {{1, G, 200, "legal info:"}, {2, O, 75, " remove "}, {3, G, 25, "impot\xC3\xAAncia"}},
         {},
         RowFault::none,
         0},
        {"empty phrase",
         {{1, G, 200, "legal info:"}, {2, O, 75, ""}, {3, G, 25, "x"}},
         {},
         RowFault::empty_phrase,
         2},
        {"NUL inside", {{1, G, 200, std::string_view("a\0b", 3)}}, {}, RowFault::control_character, 1},
        {"line feed", {{1, G, 200, "a"}, {2, O, 10, "end\n"}}, {2}, RowFault::control_character, 2},
        {"DEL", {{1, G, 200, "a\x7F"}}, {}, RowFault::control_character, 1},
        {"CR ending a row not meant to", {{1, G, 200, "V6.00\r"}}, {}, RowFault::control_character, 1},
        {"CR ending a line-end row",
         {{1, G, 200, "V6.00\r"}, {2, G, 5, "X-Tab:\t"}},
         {1, 2},
         RowFault::none,
         0},
        {"CR inside a line-end row", {{1, G, 200, "V6\r.00"}}, {1}, RowFault::control_character, 1},
        {"two line ends", {{1, G, 200, "V6.00\r\t"}}, {1}, RowFault::control_character, 1},
        {"first row not 1", {{2, G, 200, "a"}, {3, G, 200, "b"}}, {}, RowFault::row_out_of_order, 2},
        {"gap", {{1, G, 200, "a"}, {2, G, 200, "b"}, {4, G, 200, "c"}}, {}, RowFault::row_out_of_order, 4},
        {"swapped",
         {{1, G, 200, "a"}, {3, G, 200, "b"}, {2, G, 200, "c"}},
         {},
         RowFault::row_out_of_order,
         3},
        {"duplicate", {{1, G, 200, "a"}, {2, G, 200, "b"}, {2, G, 200, "c"}}, {}, RowFault::duplicate_row, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RowCheck check = check_rows(c.rows, c.line_end_rows);
        EXPECT_EQ(check.fault, c.fault) << describe(check.fault);
        if (c.fault != RowFault::none) {
            EXPECT_EQ(check.row, c.row);
        }
    }
}

TEST(PhraseRowsTest, EveryBuiltInTableIsSound) {
    for (const BuiltinTable t :
         {BuiltinTable::remove_phrases, BuiltinTable::common_phrases_1, BuiltinTable::common_phrases_2}) {
        const RowCheck check = check_rows(builtin_rows(t), builtin_line_end_rows(t));
        EXPECT_TRUE(check.ok()) << describe(check.fault) << " at row " << check.row;
    }
}

}  // namespace
}  // namespace qf
