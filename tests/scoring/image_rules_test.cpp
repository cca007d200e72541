// The image rules: image tags of the body (their number, "?", declared sizes, the cap), and
// attached pictures, GIF and PNG files made here and sent base64-encoded as mail sends them,
// measured from their headers (also cut short or claiming sizes they do not have).
#include "scoring/image_rules.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <climits>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "mailcheck/message_texts.h"
#include "support/fakes.h"
#include "support/log_capture.h"

namespace qf {
namespace {

using Lines = std::vector<std::string>;

// Clears the captured log once it is built, so each fixture sees only the lines written by the
// rule it runs.
struct ImageFixture {
    ImageFixture() { log.clear(); }
    test::TestMain t;
    // Members start in the order declared: t must come first, since m refers into it and log is
    // built from m.
    Main& m = t.m;
    test::LogCapture log{m};
};

// ---- image tags -------------------------------------------------------------------------------

std::string tags(int n, const std::string& tag) {
    // n copies of the tag, each followed by " text ", inside html and body; n = 0 leaves an empty
    // body.
    std::string s = "<html><body>";
    for (int i = 0; i < n; ++i) s += tag + " text ";
    return s + "</body></html>";
}

// Each case starts with spam_index 0, so points is what the rule added. The logged totals follow
// width x height / 233 + 75 per tag: 300 x 250 gives 75000 / 233 + 75 = 396.888..., added as 397;
// three such tags give 1190.665..., cut to 900. The exponent case reads a height too large for a
// double, logged as its largest value, and the Infinity total is also cut to 900.
TEST(InlineImagesTest, ScoresTagsBySizeQuestionMarkAndCap) {
    struct Case {
        const char* name;
        std::string text;
        int32_t points;
        Lines lines;
    };
    const Case cases[] = {
        {"a tag that declares its size",
         "<p><img src=\"a.gif\" width=300 height=250></p>",
         397,
         {"Image Found: src=\"a.gif\" width=300 height=250", "Metrics:300 x 250",
          "396.888412017167 image points total"}},
        {"sizes in capitals and quotes",
         "<IMG SRC=\"b.gif\" WIDTH=\"120\" HEIGHT=\"600\">",
         384,
         {"Image Found: SRC=\"b.gif\" WIDTH=\"120\" HEIGHT=\"600\"", "Metrics:120 x 600",
          "384.012875536481 image points total"}},
        {"quoted-printable sizes",
         "<img src=3D\"c.gif\" width=3D\"468\" height=3D\"60\">",
         196,
         {"Image Found: src=3D\"c.gif\" width=3D\"468\" height=3D\"60\"", "Metrics:468 x 60",
          "195.515021459227 image points total"}},
        {"a unit after the number and single quotes",
         "<img width='10px' height = '233'>",
         85,
         {"Image Found: width='10px' height = '233'", "Metrics:10 x 233", "85 image points total"}},
        {"a \"?\" and no size",
         "<img src=\"http://x.test/t.php?id=7\">",
         100 + 70 + 155,
         {"Image Found: src=\"http://x.test/t.php?id=7\"", "'?' in image - 170 points", "width location: 0",
          "height location: 0", "couldn't find height / width - 155 points"}},
        {"only a width",
         "<img src=a.gif width=20>",
         155,
         {"Image Found: src=a.gif width=20", "width location: 12", "height location: 0",
          "couldn't find height / width - 155 points"}},
        {"three large tags reach the cap",
         tags(3, "<img src=a.gif width=300 height=250>"),
         900,
         {"Image Found: src=a.gif width=300 height=250", "Metrics:300 x 250",
          "396.888412017167 image points total", "Image Found: src=a.gif width=300 height=250",
          "Metrics:300 x 250", "793.776824034335 image points total",
          "Image Found: src=a.gif width=300 height=250", "Metrics:300 x 250",
          "1190.6652360515 image points total", "Image points capped at 900"}},
        {"no tag", "<p>just text</p>", 0, {}},
        {"a last tag closed too early to be read ends the scan",
         "<img src=a width=1 height=233><img>",
         76,
         {"Image Found: src=a width=1 height=233", "Metrics:1 x 233", "76 image points total"}},
        {"an exponent is read, an endless number is capped",
         "<img width=1e3 height=\"9e99999\">",
         900,
         {"Image Found: width=1e3 height=\"9e99999\"", "Metrics:1000 x 1.79769313486232E+308",
          "Infinity image points total", "Image points capped at 900"}},
    };
    // A fresh fixture per case keeps the points and log lines of one case out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFixture f;
        f.m.message.message_text = c.text;
        score_inline_images(f.m);
        EXPECT_EQ(f.m.message.spam_index, c.points);
        EXPECT_EQ(f.log.lines(), c.lines);
    }
}

// Tags with "?" and no size: the 100 per examined tag goes straight to the total while the image
// points stop at 900, so only the count of tags read moves the result, and it stops at 20.
TEST(InlineImagesTest, ExaminesAtMostTwentyTags) {
    for (const auto& [n, examined] :
         std::vector<std::pair<int, size_t>>{{19, 19}, {20, 20}, {21, 20}, {25, 20}, {500, 20}}) {
        SCOPED_TRACE(n);
        ImageFixture f;
        f.m.message.message_text = tags(n, "<img src=\"t.gif?\" alt=x>");
        score_inline_images(f.m);
        size_t found = 0;
        // rfind from position 0 is a prefix test: it counts only lines that begin with "Image
        // Found:".
        for (const auto& l : f.log.lines()) found += l.rfind("Image Found:", 0) == 0;
        EXPECT_EQ(found, examined);
        // 100 at once for each "?", the image points capped at 900.
        EXPECT_EQ(f.m.message.spam_index, static_cast<int32_t>(100 * examined + 900));
    }
}

TEST(InlineImagesTest, ImagePointsAreAddedAsARoundedSum) {
    // 0.5 x 233 / 233 + 75 = 75.5: the sum with the total is rounded, halves to the even one.
    for (const auto& [start, after] : std::vector<std::pair<int32_t, int32_t>>{{0, 76}, {1, 76}, {2, 78}}) {
        ImageFixture f;
        // 75.5 joins the starting index before rounding: 0 + 75.5 = 75.5 goes to 76, 1 + 75.5 =
        // 76.5 to 76, 2 + 75.5 = 77.5 to 78.
        f.m.message.spam_index = start;
        f.m.message.message_text = "<img width=0.5 height=233 >";
        score_inline_images(f.m);
        EXPECT_EQ(f.m.message.spam_index, after) << start;
    }
}

TEST(InlineImagesTest, PassesOverAnOverflow) {
    ImageFixture f;
    // Near INT32_MAX the "?" and size points cannot be added: the index stays as it was, yet the
    // same five lines as the "?" case are logged.
    f.m.message.spam_index = INT32_MAX - 50;
    f.m.message.message_text = "<img src=\"a?\">";
    EXPECT_NO_THROW(score_inline_images(f.m));
    EXPECT_EQ(f.m.message.spam_index, INT32_MAX - 50);
    EXPECT_EQ(f.log.lines().size(), 5u);
}

// Text of bytes beyond ASCII only, and an unclosed tag at its end: nothing scored, nothing read
// past the text.
TEST(InlineImagesTest, NonAsciiTextAndAnUnclosedTagStayBounded) {
    for (const std::string& text : {std::string(200000, '\xE9'), std::string(200000, '\xE9') + "<img",
                                    std::string(200000, '\xE9') + "<img>", "<img" + std::string(20, '>')}) {
        test::TestMain t;
        t.m.message.message_text = text;
        score_inline_images(t.m);
        // Only the last text is 24 bytes long; it holds a closed tag without sizes, which costs
        // 155, while the others score nothing.
        EXPECT_EQ(t.m.message.spam_index, text.size() == 24 ? 155 : 0);
    }
}

// ---- the base64 helpers -----------------------------------------------------------------------

TEST(Base64HelpersTest, ConvertAsTheirTextsSay) {
    // Values of single base64 digits: 'A' is 0, 'a' 26, '/' 63; characters outside the alphabet
    // give -1, and an empty string gives 0.
    EXPECT_EQ(get_base64("A"), 0);
    EXPECT_EQ(get_base64("/"), 63);
    EXPECT_EQ(get_base64("a"), 26);
    EXPECT_EQ(get_base64("="), -1);
    EXPECT_EQ(get_base64("\r"), -1);
    EXPECT_EQ(get_base64(""), 0);

    // Decimal text to binary padded to six digits, the width of one base64 digit; 64 needs seven,
    // and negative, non-digit or over-64-bit input gives an empty string.
    EXPECT_EQ(DecToBin("0"), "000000");
    EXPECT_EQ(DecToBin(""), "000000");
    EXPECT_EQ(DecToBin("5"), "000101");
    EXPECT_EQ(DecToBin("63"), "111111");
    EXPECT_EQ(DecToBin("64"), "1000000");
    EXPECT_EQ(DecToBin("-1"), "");
    EXPECT_EQ(DecToBin("1a"), "");
    EXPECT_EQ(DecToBin("18446744073709551616"), "");  // beyond 64 bits

    // Binary text back to decimal; an empty string counts as 0, and a digit other than 0 or 1 or
    // more than 64 digits gives an empty string.
    EXPECT_EQ(BinToDec(""), "0");
    EXPECT_EQ(BinToDec("000101"), "5");
    EXPECT_EQ(BinToDec("11111111"), "255");
    EXPECT_EQ(BinToDec("102"), "");
    EXPECT_EQ(BinToDec(std::string(65, '1')), "");
}

// ---- attached pictures ------------------------------------------------------------------------

void put_le16(QByteArray& b, unsigned v) {
    // Low byte first, as GIF stores its 16-bit fields; bits above 16 are dropped.
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>((v >> 8) & 0xFF));
}

// A GIF whose logical screen is width x height, holding one black pixel (the smallest image a
// reader accepts: a clear code, the pixel and the end code).
QByteArray make_gif(unsigned width, unsigned height, bool version87 = false) {
    QByteArray b(version87 ? "GIF87a" : "GIF89a");
    // After the signature come the screen width and height, which are what the rule reads.
    put_le16(b, width);
    put_le16(b, height);
    // Packed byte 0x80 sets the global table flag with size field 0, a table of 2 colours; the
    // background index and aspect ratio are 0.
    b.append("\x80\x00\x00", 3);              // a global table of two colours
    b.append("\x00\x00\x00\xff\xff\xff", 6);  // black, white
    // ',' opens an image descriptor: left 0, top 0, 1 x 1, packed byte 0, so no local table.
    b.append(',');
    put_le16(b, 0);
    put_le16(b, 0);
    put_le16(b, 1);
    put_le16(b, 1);
    b.append('\x00');
    b.append("\x02\x02\x44\x01\x00", 5);  // code size 2; one block: clear, 0, end
    // ';' is the GIF trailer.
    b.append(';');
    return b;
}

QByteArray make_png(int width, int height) {
    // A white RGB32 picture saved as PNG through a buffer; a failed save marks the test failed but
    // still returns the bytes written.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray b;
    QBuffer buffer(&b);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return b;
}

// A PNG that claims another size in its header (the checksum no longer matches).
QByteArray lying_png(uint32_t width, uint32_t height) {
    // After the 8-byte signature come the IHDR length and type, so the big-endian width is bytes
    // 16 to 19 and the height 20 to 23; the CRC is left as it was.
    QByteArray b = make_png(2, 2);
    for (int i = 0; i < 4; ++i) {
        b[16 + i] = static_cast<char>((width >> (24 - 8 * i)) & 0xFF);
        b[20 + i] = static_cast<char>((height >> (24 - 8 * i)) & 0xFF);
    }
    return b;
}

struct Part {
    std::string type;
    QByteArray data;
};

// base64 in lines of 76 characters, as mail carries attachments.
std::string base64_lines(const QByteArray& data) {
    // toBase64 gives one unbroken line; it is cut into 76-character lines, each ending in CRLF,
    // the last one possibly shorter.
    const QByteArray b = data.toBase64();
    std::string out;
    for (qsizetype i = 0; i < b.size(); i += 76) out += b.mid(i, 76).toStdString() + "\r\n";
    return out;
}

std::string mail_with(const std::vector<Part>& parts) {
    // A multipart/mixed mail with boundary "b": a text part, then each picture part named p1, p2,
    // ... in order, then the closing "--b--".
    std::string s =
        "From: Pictures <pics@example.test>\r\nTo: me@home.test\r\nSubject: pictures\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nsee the pictures\r\n";
    int n = 0;
    for (const Part& p : parts) {
        s += "--b\r\nContent-Type: " + p.type + "; name=\"p" + std::to_string(++n) +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_lines(p.data);
    }
    return s + "--b--\r\n";
}

// A message that is nothing but its raw form: search_text holds the raw message, cut as it is
// for the phrase tests.
void set_raw(Main& m, const std::string& raw) {
    m.message.message_raw = raw;
    // The raw must be set before fill_search_text, which builds search_text from it.
    fill_search_text(m);
}

struct Attached {
    int32_t points;  // what the pictures' sizes add
    Lines lines;     // the size lines
};

// Runs the rule on a mail with these parts; the counted content types (300 each here) are
// taken off the points and their lines left out.
Attached attached(const std::vector<Part>& parts, int32_t counted_points) {
    // Each call has its own fixture, so the index starts at 0 and the log is empty.
    ImageFixture f;
    set_raw(f.m, mail_with(parts));
    check_attached_images(f.m);
    Attached out{f.m.message.spam_index - counted_points, {}};
    // Drops the content-type lines and the discount line, keeping only the lines about sizes.
    for (const auto& l : f.log.lines())
        if (l.rfind("Found: image/", 0) != 0 && l != "Some points on last term discounted")
            out.lines.push_back(l);
    return out;
}

// The later expectations rely on these helpers; Qt decoding them at the asked sizes shows the
// bytes are real pictures.
TEST(AttachedImagesTest, MadePicturesAreWhatTheTestSays) {
    QImage gif;
    ASSERT_TRUE(gif.loadFromData(make_gif(200, 120), "GIF"));
    EXPECT_EQ(gif.size(), QSize(200, 120));
    QImage png;
    ASSERT_TRUE(png.loadFromData(make_png(300, 200), "PNG"));
    EXPECT_EQ(png.size(), QSize(300, 200));
}

TEST(AttachedImagesTest, MeasuresTheFirstGifAtItsPixelBounds) {
    struct Case {
        unsigned width, height;
        int32_t points;
    };
    // 725 starts at 22001 pixels and 2300 more at 44001. 40000 is 0x9C40, so its high byte is read
    // as a value above 127; 40000 x 1 pixels earn 725 only. 0 x 0 still logs a size line.
    const Case cases[] = {
        {200, 110, 0},           // 22000 pixels
        {7, 3143, 725},          // 22001
        {200, 120, 725},         // 24000
        {200, 220, 725},         // 44000
        {3, 14667, 725 + 2300},  // 44001
        {300, 200, 725 + 2300},  // 60000
        {40000, 1, 725},         // a width whose high byte is above 127
        {65535, 65535, 725 + 2300},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        for (const bool v87 : {false, true}) {
            const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
            SCOPED_TRACE(size + (v87 ? " 87a" : " 89a"));
            // One image/gif part, so 300 of content-type points are taken off.
            const Attached a = attached({{"image/gif", make_gif(c.width, c.height, v87)}}, 300);
            EXPECT_EQ(a.points, c.points);
            Lines expected{size + " GIF found"};
            // The expected lines follow from the points: 725 or more adds the first line, more
            // than 725 the second.
            if (c.points >= 725) expected.push_back("attached 22,000+ pixel GIF - 725 points");
            if (c.points > 725) expected.push_back("attached 44,000+ pixel GIF - 2300 points");
            EXPECT_EQ(a.lines, expected);
        }
    }
}

// The PNG bounds are the same as the GIF ones, with 500 in place of 725.
TEST(AttachedImagesTest, MeasuresTheFirstPngAtItsPixelBounds) {
    struct Case {
        int width, height;
        int32_t points;
    };
    const Case cases[] = {
        {200, 110, 0},   {7, 3143, 500},         {200, 120, 500},
        {200, 220, 500}, {3, 14667, 500 + 2300}, {300, 200, 500 + 2300},
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        SCOPED_TRACE(size);
        const Attached a = attached({{"image/png", make_png(c.width, c.height)}}, 300);
        EXPECT_EQ(a.points, c.points);
        Lines expected{size + " PNG found"};
        if (c.points >= 500) expected.push_back("attached 22,000+ pixel PNG - 500 points");
        if (c.points > 500) expected.push_back("attached 44,000+ pixel PNG - 2300 points");
        EXPECT_EQ(a.lines, expected);
    }
}

TEST(AttachedImagesTest, CutAndLyingHeadersAreReadAsTheyStand) {
    struct Case {
        const char* name;
        std::vector<Part> parts;
        int32_t counted;
        Attached expected;
    };
    // In "counted", 300 per picture part is taken off; two parts make 600. 70000 is 65536 + 4464,
    // so only 4464 remains in the low 16 bits. Cut after 20 bytes the PNG still holds its width
    // but not its height, giving 300 x 0.
    const Case cases[] = {
        {"a PNG claiming 65535 x 65535",
         {{"image/png", lying_png(65535, 65535)}},
         300,
         {500 + 2300,
          {"65535 x 65535 PNG found", "attached 22,000+ pixel PNG - 500 points",
           "attached 44,000+ pixel PNG - 2300 points"}}},
        {"a PNG wider than 16 bits is measured by the low 16 bits",
         {{"image/png", lying_png(70000, 1)}},
         300,
         {0, {"4464 x 1 PNG found"}}},
        {"a GIF cut after 3 bytes has no signature",
         {{"image/gif", make_gif(300, 200).left(3)}},
         300,
         {0, {}}},
        {"a PNG cut after 3 bytes has no signature",
         {{"image/png", make_png(300, 200).left(3)}},
         300,
         {0, {}}},
        // "R0lGODlhAQ==": padding and the line end give empty groups, which add no digits.
        {"a GIF cut after 7 bytes", {{"image/gif", make_gif(1, 1).left(7)}}, 300, {0, {"1 x 0 GIF found"}}},
        {"a PNG cut inside its header chunk",
         {{"image/png", make_png(300, 200).left(20)}},
         300,
         {0, {"300 x 0 PNG found"}}},
        {"a GIF and a PNG are each measured",
         {{"image/gif", make_gif(200, 120)}, {"image/png", make_png(300, 200)}},
         600,
         {725 + 500 + 2300,
          {"200 x 120 GIF found", "attached 22,000+ pixel GIF - 725 points", "300 x 200 PNG found",
           "attached 22,000+ pixel PNG - 500 points", "attached 44,000+ pixel PNG - 2300 points"}}},
        {"only the first GIF is measured",
         {{"image/gif", make_gif(10, 10)}, {"image/gif", make_gif(300, 200)}},
         600,
         {0, {"10 x 10 GIF found"}}},
        {"the 87a signature wins over an earlier 89a one",
         {{"image/gif", make_gif(10, 10)}, {"image/gif", make_gif(300, 200, true)}},
         600,
         {725 + 2300,
          {"300 x 200 GIF found", "attached 22,000+ pixel GIF - 725 points",
           "attached 44,000+ pixel GIF - 2300 points"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Attached a = attached(c.parts, c.counted);
        EXPECT_EQ(a.points, c.expected.points);
        EXPECT_EQ(a.lines, c.expected.lines);
    }
}

// The base64 text is read as it stands: a line break right after the signature leaves two
// empty groups, and the bytes are made of the digits that remain.
TEST(AttachedImagesTest, AGroupOutsideTheAlphabetAddsNoDigits) {
    ImageFixture f;
    set_raw(f.m, "Content-Type: image/gif\r\n\r\nR0lGODlh\r\nLAEs\r\n");
    check_attached_images(f.m);
    EXPECT_EQ(f.log.lines(),
              (Lines{"Found: image/gif / 300", "512 x 4800 GIF found",
                     "attached 22,000+ pixel GIF - 725 points", "attached 44,000+ pixel GIF - 2300 points"}));
    // 512 x 4800 is 2457600 pixels, above both bounds: 300 for the type, 725 and 2300 for the
    // size.
    EXPECT_EQ(f.m.message.spam_index, 300 + 725 + 2300);
}

TEST(AttachedImagesTest, CountsContentTypesPerTypeUpToTheCap) {
    // A 1 x 1 GIF adds no size points, so the total is made only of the content-type points.
    const QByteArray tiny = make_gif(1, 1);
    const std::vector<Part> three_gifs_one_jpeg = {{"image/gif", tiny},
                                                   {"image/gif", tiny},
                                                   {"image/gif", tiny},
                                                   {"image/jpeg", QByteArray("\xff\xd8\xff")}};
    ImageFixture f;
    set_raw(f.m, mail_with(three_gifs_one_jpeg));
    check_attached_images(f.m);
    // Each type stands in the raw part and nowhere else of search_text: three GIFs 700, one JPEG 300.
    EXPECT_EQ(f.m.message.spam_index, 700 + 300);
    // All type lines come first and the size line last; the discount line follows the third GIF,
    // and the JPEG bytes give no size line.
    EXPECT_EQ(f.log.lines(),
              (Lines{"Found: image/gif / 300", "Found: image/gif / 300", "Found: image/gif / 300",
                     "Some points on last term discounted", "Found: image/jpeg / 300", "1 x 1 GIF found"}));
}

TEST(AttachedImagesTest, PassesOverAnOverflow) {
    ImageFixture f;
    set_raw(f.m, mail_with({{"image/gif", make_gif(300, 200)}}));
    f.m.message.spam_index = INT32_MAX - 1000;  // far above the counted gate: no content-type points
    EXPECT_NO_THROW(check_attached_images(f.m));
    EXPECT_EQ(f.m.message.spam_index, INT32_MAX - 1000 + 725);  // the 2300 would overflow
}

}  // namespace
}  // namespace qf
