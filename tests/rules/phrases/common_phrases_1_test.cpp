// The first common phrase table: the rows it must hold where they must stand, the figures the whole
// table is known by, its themes, and what it scores on the texts its rows are known for: body,
// header and counted rows each through their own test, in row order, with the elapsed-time line
// after row 118.
#include "rules/phrases/common_phrases_1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "rules/phrases/builtin_tables.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/table_figures.h"
#include "support/table_scoring.h"

namespace qf {
namespace {

// Every helper and test in this file reads this one built-in table, so all the row numbers below
// refer to its order.
std::span<const TableRow> table() { return builtin_rows(BuiltinTable::common_phrases_1); }
// Row numbers start at 1, so row(1) is table()[0]. The span is indexed without a check, so n must
// lie between 1 and the table's size.
const TableRow& row(int n) { return table()[static_cast<size_t>(n - 1)]; }

// The expected content of one fixed row. Kind defaults to body and cap to 0, so only header and
// counted rows need to state them.
struct Row {
    std::string phrase;
    int32_t points;
    RowKind kind = RowKind::body;
    int32_t cap = 0;
};

// The rows whose place, phrase and points (and cap) are fixed, by row number.
std::map<int, Row> fixed_rows() {
    // Keyed by row number, so the sequential runs and the scattered further rows can share one
    // map, and the test can read it in row order.
    std::map<int, Row> rows;
    int next = 1;
    // put writes at next and then advances it, so each call takes the following row number. It
    // always makes a body row with no cap.
    auto put = [&](const std::string& phrase, int32_t points) { rows[next++] = {phrase, points}; };

    // Rows 1 and 2. Row 1's phrase is the start of row 2's, so a text holding row 2 also scores
    // row 1.
    put("CLEAR: both", 200);
    put("CLEAR: both\">&nbsp;</DIV>", 330);
    for (const char* p : {"<br>v<br>", "<br>vi<br>", "<br>c<br>", "<br>ci<br>", "<br>x<br>"}) put(p, 230);
    for (const char* p : {">va</", ">vi</", ">ci</"}) put(p, 80);
    for (const char* p : {"strong>v</", "strong>va</", "strong>vi</", "strong>ci</"}) put(p, 170);
    // The letter string has 15 characters, giving rows 15 to 29. C stands at positions 0 and 13,
    // so " C</FONT></TD>" falls on rows 15 and 28, both at 230. That is one of the stated repeats
    // below.
    for (const char c : std::string("CPRLVNMXUSZOGCT")) put(std::string(" ") + c + "</FONT></TD>", 230);
    for (const char c : std::string("IA")) put(std::string(" ") + c + "</FONT></TD>", 130);
    const std::string drug = "nviagracls";
    // "nviagracls" holds 'a' twice, so "<div>a</div>" comes out twice at 300 (rows 35 and 38).
    // That is also a stated repeat.
    for (const char c : drug) put(std::string("<div>") + c + "</div>", 300);
    for (const char c : std::string("1234567890")) put(std::string("<div>") + c + "</div>", 250);
    // Rows 52 to 63. ">Via</div>" and ">Cia</div>" each appear twice here, at equal points.
    for (const Row& r : std::vector<Row>{{">Am</div>", 250},
                                         {">Va</div>", 250},
                                         {"<div>x</div>", 320},
                                         {">Via</div>", 400},
                                         {">Cia</div>", 500},
                                         {">Via</div>", 400},
                                         {">gra</div>", 500},
                                         {">Cia</div>", 500},
                                         {">Val</div>", 500},
                                         {">Xan</div>", 500},
                                         {">ien</div>", 500},
                                         {">IUM</div>", 500}})
        put(r.phrase, r.points);
    // Twenty rows, 64 to 83, at 200. The v and c rows here repeat rows 3 and 5, which score 230,
    // giving the {230, 200} repeats. 'a' occurs twice, giving "<br>a<br>" at {200, 200}.
    for (const char c : drug + "1234567890") put(std::string("<br>") + c + "<br>", 200);
    // Rows 84 to 95. ">Cia<br>" at 400 and then 500 is a repeat. ">Cia<BR>" differs only in case,
    // so it forms a case-only group rather than a repeat.
    for (const Row& r : std::vector<Row>{{">Am<br>", 250},
                                         {">Va<br>", 300},
                                         {"<br>x<br>", 200},
                                         {">Cia<br>", 400},
                                         {">Via<br>", 400},
                                         {">Cia<br>", 500},
                                         {">gra<BR>", 200},
                                         {">Cia<BR>", 500},
                                         {">Val<BR>", 200},
                                         {">Xan<BR>", 400},
                                         {">ien<BR>", 400},
                                         {">IUM<BR>", 400}})
        put(r.phrase, r.points);
    // Each cell prefix gives 9 + 2 = 11 rows, so the two prefixes fill rows 96 to 117.
    for (const char* cell : {"<td><font face=Courier>", "<td><font face=Courier size=3>"}) {
        for (const char c : std::string("pgmbnsvlx")) put(std::string(cell) + c + " ", 350);
        for (const char c : std::string("ia")) put(std::string(cell) + c + " ", 180);
    }
    // The runs above add up to 2+5+3+4+15+2+10+10+12+20+12+22 = 117 rows. So next must stand at
    // 118, and any change to a run's length shifts every later row and fails here.
    EXPECT_EQ(next, 118);
    // Row 118 is skipped. Only its points (2300) are fixed, in the next test. The elapsed-time
    // line is logged between it and row 119.
    next = 119;
    // Rows 119 to 127 at 450, then rows 128 to 130 at 800. The strings are compared as written.
    for (const char* p : {"2xpY2sgSGVyZ", "saWNrIEhlcm", "bGljayBIZXJ", "2xpY2sgaGVyZ", "saWNrIGhlcm",
                          "bGljayBoZXJ", "0xJQ0sgSEVSR", "MSUNLIEhFUk", "TElDSyBIRVJ"})
        put(p, 450);
    for (const char* p : {"W5zdWJzY3JpYm", "Vuc3Vic2NyaWJ", "bnN1YnNjcmliZ"}) put(p, 800);
    // Rows 131 to 136 are assigned directly rather than through put, so that they carry the header
    // kind.
    for (const Row& r : std::vector<Row>{{"X-Mailer: The Bat!", 2450},
                                         {"User-Agent: The Bat!", 2450},
                                         {"Mime-Version: 1.0 (Apple Message framework v728)", 1650},
                                         {"Content-Transfer-Encoding: base64", 125},
                                         {"Content-Transfer-Encoding: Quoted-Printable", 70},
                                         {"92385357UOJFDSFNA", 100}})
        rows[next++] = {r.phrase, r.points, RowKind::header};
    // Row 137 opens the first theme checked below (137 to 211).
    put("ImageReady", 150);

    // Rows 138 to 333 have no fixed run, apart from the scattered rows in further.
    next = 334;
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (const char c : letters) put(std::string("> ") + c + " </FONT>", 100);
    for (const char c : letters) put(std::string(">") + c + "</FONT>", 65);
    for (const char c : letters) put(std::string("> ") + c + " </span>", 100);
    for (const char c : letters) put(std::string(">") + c + "</span>", 100);
    // Four alphabets of 26 make 104 rows, 334 to 437. Their points of 100 and 65 are the 65-to-100
    // range of the 334–437 theme.
    EXPECT_EQ(next, 438);
    next = 1887;
    for (int d = 1; d <= 9; ++d) put("http://" + std::to_string(d), 1250);
    // Sixteen rows, 1896 to 1911, each at 60. This is the theme whose minimum, maximum and median
    // are all 60.
    for (const char c : std::string("0123456789abcdef")) put(std::string("%") + c, 60);

    next = 2317;
    // Rows 2317 to 2351. These hold the table's highest points: the four 5500 rows of the last
    // theme.
    for (const Row& r : std::vector<Row>{{"mso-fareast-language:KO", 3900},
                                         {"ks_c_5601-1987", 3900},
                                         {"euc-kr", 300},
                                         {"windows-1250", 450},
                                         {"charset=windows-1251", 3900},
                                         {"Charset=\"windows-1251", 3900},
                                         {"charset = windows-1251", 3900},
                                         {"charset=GB2312", 3900},
                                         {"Charset=\"GB2312", 3900},
                                         {"charset = GB2312", 3900},
                                         {"Charset = euc-kr", 3900},
                                         {"Charset=euc-kr", 3900},
                                         {"Charset=\" euc-kr", 3900},
                                         {"Charset=\"euc-kr", 3900},
                                         {".tw/", 330},
                                         {".kr/", 330},
                                         {".co.kr", 250},
                                         {".co.kr ", 550},
                                         {".co.kr> ", 400},
                                         {".edu.tw", 600},
                                         {".com.ar", 330},
                                         {".com.tw", 520},
                                         {".net.tw", 520},
                                         {".com.sg", 300},
                                         {"Charset = big5", 1800},
                                         {"Charset=big5", 1800},
                                         {"Charset=\" big5", 1800},
                                         {"Charset=\"big5", 1800},
                                         {"koi8-r", 800},
                                         {"?koi8-r?", 3000},
                                         {"koi8-r\"", 3000},
                                         {"Charset = koi8-r", 5500},
                                         {"Charset=koi8-r", 5500},
                                         {"Charset=\" koi8-r", 5500},
                                         {"Charset=\"koi8-r", 5500}})
        put(r.phrase, r.points);
    // Rows 2352 to 2361 are the counted rows. Each gives points per occurrence, up to its cap.
    for (const Row& r : std::vector<Row>{{"<strong>", 30, RowKind::counted, 110},
                                         {"<!--", 20, RowKind::counted, 240},
                                         {"<td", 25, RowKind::counted, 120},
                                         {"<tr", 25, RowKind::counted, 120},
                                         {"border=", 20, RowKind::counted, 100},
                                         {"rowspan=2", 250, RowKind::counted, 875},
                                         {"colspan=", 20, RowKind::counted, 200},
                                         {"FLOAT: left", 200, RowKind::counted, 850},
                                         {"(Bhttp://", 290, RowKind::counted, 900},
                                         {"rgb(255,255,255)", 275, RowKind::counted, 980}})
        rows[next++] = r;
    // 2317 + 35 + 10 = 2362, so the table's last row is 2361, which matches the 2361 rows in the
    // figures test.
    EXPECT_EQ(next, 2362);

    // Rows outside the sequential runs, given by row number.
    const std::map<int, Row> further = {
        {139, {"ANSMTP COMPONENT BUILD V", 600}},
        {185, {"<font color=white", 250}},
        {190, {"\"_blank", 170}},
        {199, {"fromCharCode", 1400}},
        {200, {"</object>", 500}},
        {206, {" Bvlgari watch", 1400}},
        {316, {".ne.jp>", 400}},
        {438, {"100% guaranted results!", 650}},
        {467, {"click here", 450}},
        {468, {">click here<", 180}},
        {469, {"click here:", 80}},
        {564, {" NicoPlex ", 2680}},
        {566, {"oopsy no space before", 1900}},
        {577, {"NoMorePlease", 2850}},
        {585, {"=\"javascript", 500}},
        {586, {"=javascript", 400}},
        {594, {"mailto:", 15}},
        {595, {"\"mailto:", 10}},
        {640, {"Precedence: bulk", 700}},
        {656, {"!!!", 145}},
        {657, {"!!!!", 75}},
        {658, {"!!!!!", 50}},
        {681, {"P h a r m a c y", 900}},
        {727, {"ToNoLongerReceiveThis", 1400}},
        {829, {"ToStopfromfuturemailing", 2980}},
        {842, {"Gecko/2001", 650}},
        {851, {" (Win98; ", 500}},
        {1131, {"specialist", -250}},
        {1132, {"cialis", 250}},
        {1133, {" cialis", 400}},
        {1166, {"viagra", 750}},
        {1168, {"viagr", 250}},
        {1169, {"viag", 150}},
        {1170, {"Arial Cyr", 850}},
        {1274, {"v iagra", 550}},
        {1275, {"v1agra", 650}},
        {1395, {"{PRE_SUBJ}", 2500}},
        {1494, {"--(BUSINESS WIRE)--", 3000}},
        {1531, {"increase your volume by up to 500%", 2410}},
        {1768, {"w h o l e $ a l e", 1000}},
        {1826, {"ADDRESS____", 300}},
        {1952, {"%NAME_TO", 170}},
        {1985, {"CONTACT INFORMATIONS FROM YOUR COUNTRY\xE2\x80\x99S BUSINESS", 2000}},
        {2253, {"GOOD LUCK & TRADE AT THE TOP", 1500}},
        {2273, {"It seems to be an appropriate way to say hello to OOP lovers :)", 1500}},
        {2285, {">VIAG", 270}},
    };
    // std::map::insert leaves existing keys untouched, so a further entry that collided with a run
    // row would be dropped silently. None of the keys collide, which is what makes the total 356.
    rows.insert(further.begin(), further.end());
    return rows;
}

TEST(CommonPhrases1TableTest, FixedRowsStandWhereTheyMustAndOnlyThoseAreMarkedGiven) {
    const std::map<int, Row> fixed = fixed_rows();
    // 356 is the 310 rows laid out in sequence plus the 46 entries of further.
    EXPECT_EQ(fixed.size(), 356u);
    std::set<int> marked;
    for (const TableRow& r : table())
        if (r.source == RowSource::given) marked.insert(r.row);
    for (const auto& [n, want] : fixed) {
        SCOPED_TRACE("row " + std::to_string(n));
        const TableRow& got = row(n);
        EXPECT_EQ(got.phrase, want.phrase);
        EXPECT_EQ(got.points, want.points);
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.cap, want.cap);
        // Together with the loop below, this makes the set of rows marked given exactly the set of
        // fixed row numbers, in both directions.
        EXPECT_TRUE(marked.count(n));
    }
    for (const int n : marked) EXPECT_TRUE(fixed.count(n)) << "row " << n << " is marked given";
    // Header and counted rows are exactly those.
    for (const TableRow& r : table())
        if (r.kind != RowKind::body) {
            // count is checked first so that at() is never called on a missing key, which would
            // throw.
            EXPECT_TRUE(fixed.count(r.row) && fixed.at(r.row).kind == r.kind) << "row " << r.row;
        }
}

// Rows whose points are fixed while their wording is the table's own, and theme phrases whose
// wording and points are fixed while their place is the table's own.
TEST(CommonPhrases1TableTest, RowsOfFixedPointsAndThemePhrasesCarryThem) {
    // Rows whose points are fixed while their phrase is not. Row 621's 3690 is the maximum of the
    // 607–708 theme, and row 1172's 3500 is the maximum of the 1111–1172 theme.
    std::map<int, int32_t> points = {{118, 2300}, {621, 3690},  {1008, 550},
                                     {1009, 700}, {1172, 3500}, {1569, 2400}};
    for (int r = 1881; r <= 1885; ++r) points[r] = 300;
    int at1500 = 0;
    // Sixteen rows, 709 to 726 without 716 and 719, each at 2500 or 1500, with exactly one at
    // 1500.
    for (int r = 709; r <= 726; ++r) {
        if (r == 716 || r == 719) continue;
        EXPECT_TRUE(row(r).points == 2500 || row(r).points == 1500) << "row " << r;
        at1500 += row(r).points == 1500;
    }
    EXPECT_EQ(at1500, 1);
    for (const auto& [n, p] : points) EXPECT_EQ(row(n).points, p) << "row " << n;

    // Collects the points of every row in the stretch whose phrase matches. Expecting a
    // one-element vector therefore checks both that the phrase appears exactly once there and what
    // it scores.
    auto rows_of = [](const std::string& phrase, int first, int last) {
        std::vector<int32_t> found;
        for (int n = first; n <= last; ++n)
            if (row(n).phrase == phrase) found.push_back(row(n).points);
        return found;
    };
    const struct {
        const char* phrase;
        int first, last;
        int32_t points;
    } theme_phrases[] = {
        {"c l i c k", 438, 606, 500},      {"com oops delete space before com", 438, 606, 2800},
        {"window.open(", 438, 606, 300},   {"1-800", 607, 708, 150},
        {"1-888", 607, 708, 150},          {"1-866", 607, 708, 150},
        {"1-877", 607, 708, 150},          {"1-900", 607, 708, 350},
        {"1-976", 607, 708, 350},          {"r e m o v e", 607, 708, 180},
        {"SquirrelMail", 839, 857, 150},   {"Sildenafil", 1111, 1172, 800},
        {"levitra", 1111, 1172, 600},      {"NAME____", 1501, 1895, 300},
        {"%MAIL_FROM", 1912, 2316, 170},   {"%MAIL_TO", 1912, 2316, 170},
        {"Symbol:", 1912, 2316, 510},      {"CURRENT PRICE:", 1912, 2316, 650},
        {"000 per week", 1912, 2316, 200}, {"GRA<", 1912, 2316, 150},
        {"ALIS<", 1912, 2316, 190},        {"must be 18", 728, 838, 180},
    };
    for (const auto& t : theme_phrases)
        EXPECT_EQ(rows_of(t.phrase, t.first, t.last), std::vector<int32_t>{t.points}) << t.phrase;
    // "save 1" to "save 9" each appear once in rows 607 to 708, at 110.
    for (int d = 1; d <= 9; ++d)
        EXPECT_EQ(rows_of("save " + std::to_string(d), 607, 708), std::vector<int32_t>{110}) << d;
    // "000 per week" and twelve like rows at 200.
    int earnings = 0;
    // A prefix match, so "000 per week" is one of the 13 rows counted.
    for (int n = 1912; n <= 2316; ++n)
        if (row(n).phrase.starts_with("000 ")) {
            ++earnings;
            EXPECT_EQ(row(n).points, 200) << "row " << n;
        }
    EXPECT_EQ(earnings, 13);
}

TEST(CommonPhrases1TableTest, WholeTableHasItsFigures) {
    const test::TableFigures b = test::figures_of(test::rows_of_kind(table(), RowKind::body));
    // 2345 body rows = 2361 in all, less 6 header and 10 counted rows.
    EXPECT_EQ(b.rows, 2345u);
    test::expect_point_spread(
        b, {.min = -250, .max = 5500, .median = 200, .lower_quartile = 110, .upper_quartile = 350});
    // The only negative row is row 1131 at -250. It is also the minimum of the spread.
    EXPECT_EQ(b.between(INT32_MIN, -1), 1u);
    EXPECT_EQ(row(1131).points, -250);
    EXPECT_EQ(b.at(0), 0u);
    test::expect_most_frequent(b, {{100, 212}, {200, 157}, {150, 144}, {250, 120}, {300, 106}});
    // 124 rows at 1500 or more and 110 strictly above, so exactly 14 rows sit at 1500.
    EXPECT_EQ(b.at_least(1500), 124u);
    EXPECT_EQ(b.above(1500), 110u);
    EXPECT_EQ(b.at_least(3000), 22u);
    EXPECT_EQ(b.at(5500), 4u);
    EXPECT_EQ(b.between(1, 299), 1605u);

    int header_above_1500 = 0;
    // Of the six header rows, the two mailer rows (2450) and the version row (1650) exceed 1500.
    // The others score 125, 70 and 100, which makes 3.
    for (const TableRow& r : table()) header_above_1500 += r.kind == RowKind::header && r.points > 1500;
    EXPECT_EQ(header_above_1500, 3);

    const test::TableFigures f = test::figures_of(table());
    // The phrase shape covers all rows, header and counted included. Only row 1985, with its
    // escaped multibyte character, holds non-ASCII bytes.
    EXPECT_EQ(f.rows, 2361u);
    test::expect_phrase_shape(f, {.min_length = 2,
                                  .max_length = 66,
                                  .total_length = 30505,
                                  .begin_with_blank = 88,
                                  .end_with_blank = 80,
                                  .blank_at_both_ends = 30,
                                  .with_double_quote = 23,
                                  .non_ascii_rows = {1985}});
}

TEST(CommonPhrases1TableTest, OnlyTheKnownPhrasesRepeat) {
    const test::TableFigures f = test::figures_of(table());
    std::map<std::string, std::vector<int32_t>> repeated;
    for (const auto& group : f.repeats)
        for (const int n : group) repeated[std::string(row(n).phrase)].push_back(row(n).points);
    const std::map<std::string, std::vector<int32_t>> stated = {
        {"proven strateg", {170, 170, 170, 170}},
        {"With volume climbing", {500, 400, 500}},
        {"<br>v<br>", {230, 200}},
        {"Pardon me :)", {600, 400}},
        {"erectile", {350, 290}},
        {" C</FONT></TD>", {230, 230}},
        {"<br>c<br>", {230, 200}},
        {"<br>x<br>", {230, 200}},
        {"<br>a<br>", {200, 200}},
        {"<div>a</div>", {300, 300}},
        {">Via</div>", {400, 400}},
        {">Cia</div>", {500, 500}},
        {">Cia<br>", {400, 500}},
    };
    // ASSERT_TRUE ends the test at the first missing phrase, before at() could throw.
    for (const auto& [phrase, points] : stated) {
        ASSERT_TRUE(repeated.count(phrase)) << phrase;
        EXPECT_EQ(repeated.at(phrase), points) << phrase;
    }
    // The rest are doubles of rows written for the table.
    for (const auto& [phrase, points] : repeated)
        if (!stated.count(phrase)) {
            // Outside the stated phrases, every repeat is a plain pair.
            EXPECT_EQ(points.size(), 2u) << phrase;
        }
    EXPECT_EQ(f.repeats.size(), 22u);
    // 25 matches counting each row after the first in its group: 3 + 2 + 11 from the stated
    // groups, plus 9 from the other nine pairs.
    EXPECT_EQ(f.repeated_rows(), 25u);

    std::set<std::string> case_only;
    for (const auto& group : f.case_only_groups) {
        std::string low(row(group[0]).phrase);
        // Groups are compared by their lowercased first phrase. The cast to unsigned char keeps
        // tolower defined for bytes above 127.
        for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        case_only.insert(low);
    }
    EXPECT_EQ(case_only.size(), 6u);
    EXPECT_TRUE(case_only.count(">cia<br>"));
    EXPECT_TRUE(case_only.count("kills all known viruses"));
    std::multiset<int32_t> kills;
    for (const TableRow& r : table())
        if (r.phrase == "Kills all Known Viruses" || r.phrase == "Kills ALL known viruses")
            kills.insert(r.points);
    // A multiset ignores order, so this checks only that the two case variants score 500 and 800
    // between them.
    EXPECT_EQ(kills, (std::multiset<int32_t>{500, 800}));
}

// Each theme is a stretch of rows with its point range (both ends reached) and median.
TEST(CommonPhrases1TableTest, EveryThemeKeepsItsPoints) {
    // Each entry gives first row, last row, minimum, maximum and median. For example, the
    // 1111–1172 range runs from row 1131's -250 to row 1172's 3500.
    const test::Theme themes[] = {
        {137, 211, 15, 1900, 200},     {212, 333, 30, 2500, 190},   {334, 437, 65, 100, 0},
        {438, 606, 10, 2850, 200},     {607, 708, 50, 3690, 0},     {709, 727, 280, 2500, 2500},
        {728, 838, 11, 2980, 180},     {839, 857, 100, 2000, 300},  {858, 1110, 10, 1600, 160},
        {1111, 1172, -250, 3500, 150}, {1173, 1500, 25, 3000, 190}, {1501, 1895, 20, 2700, 200},
        {1896, 1911, 60, 60, 60},      {1912, 2316, 15, 2500, 220}, {2317, 2351, 250, 5500, 3000},
    };
    test::expect_themes(table(), 137, 2351, themes);
    // The about-150 median of the telephone and savings stretch; the suffixes inside the general
    // wording; the phone-job offers, the openers with smileys and the advance-fee letters.
    const test::TableFigures phones = test::figures_of(test::row_stretch(table(), 607, 708));
    // The median of the phone stretch is only bounded, to 120 to 180, because the theme entry
    // above gives it no exact median.
    EXPECT_GE(phones.median, 120);
    EXPECT_LE(phones.median, 180);
    test::expect_theme(table(), {309, 319, 60, 850, 0});
    test::expect_theme(table(), {2266, 2276, 200, 1500, 0});
    test::expect_theme(table(), {2307, 2313, 400, 1000, 0});
    // Row 2316 closes the 1912–2316 theme. Its 700 is fixed separately.
    EXPECT_EQ(row(2316).points, 700);
}

// What the table scores on texts its rows are known for.
class CommonPhrases1ScoringTest : public ::testing::Test {
  protected:
    using Outcome = test::TableOutcome;

    // Text and nohtml are searched as given, and the header separately. Raw is built in run from
    // the same subject header. The default threshold is 1450.
    struct Message {
        std::string text;
        std::string nohtml;
        bool raw_holds_text = true;
        std::string header = "Subject: Hello\r\n";
        int32_t start_index = 0;
        int32_t threshold = 1450;
    };

    // Each run gets a fresh TestMain, so no score, flag or term count carries over from an earlier
    // case.
    Outcome run(const Message& in) {
        test::TestMain t;
        // Half a second before the test clock, so the elapsed line reads 0.5, as kElapsed expects.
        // The corpus test's 35999.75 gives its 0.25 the same way.
        t.m.message.check_start_time = 35999.5;
        return test::run_table_check(
            t.m, log_,
            {.text = in.text,
             .nohtml = in.nohtml,
             .header = in.header,
             .raw = "Subject: Hello\r\n\r\n" + (in.raw_holds_text ? in.text : std::string()),
             .start_index = in.start_index,
             .threshold = in.threshold},
            check_common_phrases_1);
    }
    // A message whose body (plain and HTML-free alike) is `body`.
    Outcome run(const std::string& body, int32_t threshold = 1450) {
        // The common case: the same body for plain and HTML-free text, the default header and a
        // starting index of 0.
        return run(Message{body, body, true, "Subject: Hello\r\n", 0, threshold});
    }

    // The log without the elapsed-time line, which every run writes once.
    static std::vector<std::string> hits(std::vector<std::string> log) {
        // Only the first elapsed line is removed. A run that wrote it twice would leave the second
        // in the result and fail the comparison.
        const auto it = std::find(log.begin(), log.end(), kElapsed);
        EXPECT_NE(it, log.end());
        if (it != log.end()) log.erase(it);
        return log;
    }

    static constexpr const char* kElapsed = "Elapsed After Search Count: 0.5";
    test::LogCapture log_;
};

TEST_F(CommonPhrases1ScoringTest, KnownTextsScoreTheirRowsAndNoOthers) {
    // Logged after each hit from a single row worth more than 1500 points. It accompanies purge
    // being set.
    const std::string purging = "Single item over 1500 - qualified for purging";
    struct Case {
        std::string body;
        int32_t threshold;
        int32_t points;
        bool purge;
        std::vector<std::string> log;
    };
    // "a specialist" nets 0: -250 + 250. The wow case gives 145 + 75 + 50 = 270, plus bonuses of
    // 58 (0.4 × 145), 43.5 (0.3 × 145) and 30 (0.4 × 75), which is 401.5, held as 401. The koi8
    // meta case is 800 + 3000 + 5500 = 9300, and it matches the capitalised row, so case is
    // ignored. In "a%20b" only "%2" matches. "CLICK HERE" gets half of 450 as its upper-case
    // bonus, 225, for 675.
    const Case cases[] = {
        // "specialist" holds "cialis" but not " cialis".
        {"a specialist", 1450, 0, false, {"Found: specialist / -250", "Found: cialis / 250"}},
        // Rows whose phrases hold one another each add their own points: 270 before the bonuses
        // for the marks that follow.
        {"wow!!!!! ok",
         1450,
         401,
         false,
         {"Found: !!! / 145", "Last string followed by '!' 58 bonus points!",
          "Last string followed by '!!' 43.5 bonus points!", "Found: !!!! / 75",
          "Last string followed by '!' 30 bonus points!", "Found: !!!!! / 50"}},
        {"viagra", 1450, 1150, false, {"Found: viagra / 750", "Found: viagr / 250", "Found: viag / 150"}},
        // The koi8-r rows (at a threshold that leaves the score under the stop level).
        {"<meta charset=\"koi8-r\">",
         2700,
         9300,
         true,
         {"Found: koi8-r / 800", "Found: koi8-r\" / 3000", purging, "Found: Charset=\"koi8-r / 5500",
          purging}},
        {"Charset = koi8-r",
         2700,
         6300,
         true,
         {"Found: koi8-r / 800", "Found: Charset = koi8-r / 5500", purging}},
        {"=?koi8-r?B?8NLJ18XU?=",
         2700,
         3800,
         true,
         {"Found: koi8-r / 800", "Found: ?koi8-r? / 3000", purging}},
        {"a%20b", 1450, 60, false, {"Found: %2 / 60"}},
        {"see http://127.0.0.1/", 1450, 1250, false, {"Found: http://1 / 1250"}},
        {"CLICK HERE",
         1450,
         675,
         false,
         {"Found: click here / 450", "Last text string was all upper case 225 bonus points!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Outcome o = run(c.body, c.threshold);
        // The expected log is compared after hits() drops the elapsed line, so the order of hits
        // and bonus lines counts.
        EXPECT_EQ(o.spam_index, c.points);
        EXPECT_EQ(o.purge, c.purge);
        EXPECT_EQ(hits(o.log), c.log);
    }
}

TEST_F(CommonPhrases1ScoringTest, TheElapsedTimeLineComesBetweenRows118And119) {
    // "CLEAR: both" alone matches row 1 but not row 2, which needs more text after it. So the
    // score is 200 + 450 = 650, with the elapsed line between the two hits.
    const Outcome o = run("CLEAR: both 2xpY2sgSGVyZ");
    EXPECT_EQ(o.log,
              (std::vector<std::string>{"Found: CLEAR: both / 200", kElapsed, "Found: 2xpY2sgSGVyZ / 450"}));
    EXPECT_EQ(o.spam_index, 650);
}

TEST_F(CommonPhrases1ScoringTest, HeaderRowsSearchTheHeaderWhateverTheScore) {
    // Past the stop level: the body rows add nothing, the header row still scores, and marks
    // nothing for purging.
    Message past;
    past.text = past.nohtml = "hello";
    past.header = "Subject: Hello\r\nX-Mailer: The Bat! (v1.62r) Business\r\n";
    // 3625 is two and a half times the 1450 threshold. Stopped is true and the body rows add
    // nothing.
    past.start_index = 3625;
    const Outcome o = run(past);
    // 3625 + 2450 = 6075. The header row adds its points even though the run has stopped, yet
    // purge stays false despite the 2450 single hit.
    EXPECT_EQ(o.spam_index, 3625 + 2450);
    EXPECT_FALSE(o.purge);
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(o.log, (std::vector<std::string>{kElapsed, "Found in header: X-Mailer: The Bat! / 2450"}));
    // In the body alone, the header row finds nothing.
    const Outcome body = run("X-Mailer: The Bat!");
    // Header rows search only the header, so the same phrase in the body writes no "Found in
    // header" line.
    for (const std::string& line : body.log) EXPECT_FALSE(line.starts_with("Found in header")) << line;
}

TEST_F(CommonPhrases1ScoringTest, CountedRowsCountEveryOccurrenceUpToTheirCap) {
    Message m;
    // Raw then holds only the subject header. Nohtml stays empty, so the text alone carries each
    // "<td", and each occurrence is counted once.
    m.raw_holds_text = false;  // the term only in the text: one occurrence each as written
    // Each "<td>a</td>" holds one "<td". The closing "</td>" does not hold "<td", and it matches
    // no "<tr" either.
    for (int i = 0; i < 6; ++i) m.text += "<td>a</td>";
    const Outcome six = run(m);
    // 6 × 25 = 150 is cut to the 120 cap. All six hits are still logged, followed by the discount
    // line.
    EXPECT_EQ(six.spam_index, 120);  // 6 x 25 = 150, capped
    std::vector<std::string> want(6, "Found: <td / 25");
    want.push_back("Some points on last term discounted");
    EXPECT_EQ(hits(six.log), want);

    m.text.clear();
    for (int i = 0; i < 4; ++i) m.text += "<td>a</td>";
    const Outcome four = run(m);
    // 4 × 25 = 100 stays under the cap, so no discount line is written.
    EXPECT_EQ(four.spam_index, 100);
    EXPECT_EQ(hits(four.log), std::vector<std::string>(4, "Found: <td / 25"));

    // The last counted row leaves its count; from twice the threshold on no counted row runs.
    m.text = "rgb(255,255,255) rgb(255,255,255)";
    const Outcome two = run(m);
    // 2 × 275 = 550, under the 980 cap. This row is the table's last counted row (2361), so its
    // count of 2 is what remains afterwards.
    EXPECT_EQ(two.spam_index, 550);
    EXPECT_EQ(two.last_term_count, 2);
    // 2900 is exactly twice 1450, the lowest index at which counted rows are skipped. The score
    // stays at 2900, the count at 0, and only the elapsed line is logged.
    m.start_index = 2900;
    const Outcome gated = run(m);
    EXPECT_EQ(gated.spam_index, 2900);
    EXPECT_EQ(gated.last_term_count, 0);
    EXPECT_EQ(gated.log, std::vector<std::string>{kElapsed});
}

}  // namespace
}  // namespace qf
