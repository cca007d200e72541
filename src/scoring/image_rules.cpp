#include "scoring/image_rules.h"

#include <cfloat>
#include <charconv>
#include <string>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "scoring/phrase_tests.h"
#include "scoring/point_model.h"
#include "scoring/text_search.h"

namespace qf {

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kMaxImageTags = 20;
constexpr double kImagePointsCap = 900;

// Points for a size of more than 22000 and more than 44000 pixels.
constexpr int64_t kManyPixels = 22000;
constexpr int64_t kVeryManyPixels = 44000;

// One statement of a rule that passes over a failing addition: the total stays as it was and
// the rule goes on.
template <class F>
void passing_over(F&& statement) {
    try {
        statement();
    } catch (const ScoreOverflow&) {
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text without any occurrence of `part` (exact case), left to right.
std::string without(std::string_view text, std::string_view part) {
    std::string out;
    size_t from = 0;
    for (size_t pos; (pos = text.find(part, from)) != std::string_view::npos; from = pos + part.size())
        out.append(text.substr(from, pos - from));
    out.append(text.substr(from));
    return out;
}

// The decimal number a size text begins with: digits with an optional fraction and exponent, 0
// when it begins with none. A size is never below 0 and never beyond the largest finite number,
// so that no tag can take points off the message or turn the total into something that is not
// a number.
double leading_size(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const size_t begin = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    size_t digits = i - begin;
    if (i < s.size() && s[i] == '.') {
        const size_t f = ++i;
        while (i < s.size() && is_digit(s[i])) ++i;
        digits += i - f;
    }
    if (digits == 0) return 0;
    bool tiny = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t k = i + 1;
        const bool minus = k < s.size() && s[k] == '-';
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && is_digit(s[k])) {
            while (k < s.size() && is_digit(s[k])) ++k;
            i = k;
            tiny = minus;
        }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data() + begin, s.data() + i, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) value = tiny ? 0 : DBL_MAX;
    if (negative || value < 0) return 0;
    return value;
}

// The size a tag declares after `name` ("width" or "height"): the 8 characters that follow its
// first occurrence, without blanks, quotes, "=" and the "3D" of quoted-printable text.
double declared_size(std::string_view tag, size_t name_pos, size_t name_length) {
    std::string s(tag.substr(name_pos + name_length, 8));
    for (const std::string_view part : {" ", "'", "=", "3D", "\""}) s = without(s, part);
    return leading_size(s);
}

// 1-based place of `word` in the tag (any case), 0 when it is not there.
std::string location_of(std::string_view tag, std::string_view word) {
    const size_t p = find_ci(tag, word);
    return format_points(p == kNotFound ? 0 : static_cast<int64_t>(p) + 1);
}

void score_tag(Main& m, std::string_view tag, double& image_points) {
    write_log_lazily(m, [&] { return "Image Found:" + std::string(tag); });
    if (tag.find('?') != std::string_view::npos) {
        image_points += 70;
        passing_over([&] { add_points(m, 100); });
        write_log(m, "'?' in image - 170 points");
    }
    const size_t width_pos = find_ci(tag, "width");
    const size_t height_pos = find_ci(tag, "height");
    if (width_pos != kNotFound && height_pos != kNotFound) {
        const double width = declared_size(tag, width_pos, 5);
        const double height = declared_size(tag, height_pos, 6);
        write_log_lazily(m,
                         [&] { return "Metrics:" + format_number(width) + " x " + format_number(height); });
        image_points += width * height / 233 + 75;
        write_log_lazily(m, [&] { return format_number(image_points) + " image points total"; });
    } else {
        write_log_lazily(m, [&] { return "width location: " + location_of(tag, "width"); });
        write_log_lazily(m, [&] { return "height location: " + location_of(tag, "height"); });
        image_points += 155;
        write_log(m, "couldn't find height / width - 155 points");
    }
}

// The six binary digits of the base64 character at `pos` of the text ("" for a character outside
// the alphabet; a place past the end reads as six zeros).
std::string bit_group(std::string_view text, size_t pos) {
    const std::string_view c = pos < text.size() ? text.substr(pos, 1) : std::string_view();
    return DecToBin(std::to_string(get_base64(c)));
}

std::string left(const std::string& s, size_t n) { return s.substr(0, n); }
std::string right(const std::string& s, size_t n) { return s.size() <= n ? s : s.substr(s.size() - n); }

// The value of a byte made of binary digits; 0 when there are none.
unsigned byte_of(const std::string& digits) {
    const std::string d = BinToDec(digits);
    unsigned v = 0;
    std::from_chars(d.data(), d.data() + d.size(), v);
    return v;
}

struct PictureSize {
    unsigned width = 0;
    unsigned height = 0;
    int64_t pixels() const { return static_cast<int64_t>(width) * height; }
};

// A GIF's logical screen size, low byte first, from the base64 text of its first 12 bytes that
// starts at `p` (the signature's 8 characters, then the 4 bytes of the size).
PictureSize gif_size(std::string_view raw, size_t p) {
    std::string g[6];
    for (size_t k = 0; k < 6; ++k) g[k] = bit_group(raw, p + 8 + k);
    const unsigned b6 = byte_of(g[0] + left(g[1], 2));
    const unsigned b7 = byte_of(right(g[1], 4) + left(g[2], 4));
    const unsigned b8 = byte_of(right(g[2], 2) + g[3]);
    const unsigned b9 = byte_of(g[4] + left(g[5], 2));
    return {b7 * 256 + b6, b9 * 256 + b8};
}

// A PNG's width and height (their low 16 bits, high byte first) from the base64 text of its
// signature and header chunk that starts at `p`: bytes 18-19 and 22-23 of the file.
PictureSize png_size(std::string_view raw, size_t p) {
    const std::string g24 = bit_group(raw, p + 24), g25 = bit_group(raw, p + 25),
                      g26 = bit_group(raw, p + 26);
    const std::string g29 = bit_group(raw, p + 29), g30 = bit_group(raw, p + 30),
                      g31 = bit_group(raw, p + 31);
    const unsigned b18 = byte_of(g24 + left(g25, 2));
    const unsigned b19 = byte_of(right(g25, 4) + left(g26, 4));
    const unsigned b22 = byte_of(right(g29, 4) + left(g30, 4));
    const unsigned b23 = byte_of(right(g30, 2) + g31);
    return {b18 * 256 + b19, b22 * 256 + b23};
}

struct PicturePoints {
    std::string_view found;  // " GIF found"
    std::string_view many_line;
    int32_t many_points;
    std::string_view very_many_line;
};

void score_picture(Main& m, const PictureSize& size, const PicturePoints& p) {
    write_log_lazily(m, [&] {
        return format_points(size.width) + " x " + format_points(size.height) + std::string(p.found);
    });
    if (size.pixels() > kManyPixels) {
        write_log(m, p.many_line);
        passing_over([&] { add_points(m, p.many_points); });
    }
    if (size.pixels() > kVeryManyPixels) {
        write_log(m, p.very_many_line);
        passing_over([&] { add_points(m, 2300); });
    }
}

}  // namespace

int16_t get_base64(std::string_view encoded) {
    const size_t p = kBase64Alphabet.find(encoded);
    return p == std::string_view::npos ? int16_t{-1} : static_cast<int16_t>(p);
}

std::string DecToBin(std::string_view DecNum) {
    uint64_t n = 0;
    for (const char c : DecNum) {
        if (!is_digit(c)) return {};
        const auto d = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return {};
        n = n * 10 + d;
    }
    std::string bits;
    do {
        bits.insert(bits.begin(), static_cast<char>('0' + (n & 1)));
        n >>= 1;
    } while (n != 0);
    if (bits.size() < 6) bits.insert(0, 6 - bits.size(), '0');
    return bits;
}

std::string BinToDec(std::string_view BinNum) {
    uint64_t n = 0;
    for (const char c : BinNum) {
        if (c != '0' && c != '1') return {};
        if (n > (UINT64_MAX >> 1)) return {};
        n = (n << 1) | static_cast<uint64_t>(c - '0');
    }
    return std::to_string(n);
}

void score_inline_images(Main& m) {
    const std::string_view text = m.message.message_text;
    double image_points = 0;
    int tags = 0;
    size_t start = 0;
    while (tags < kMaxImageTags) {
        const size_t img = find_ci(text, "<img", start);
        if (img == kNotFound || text.find('>', start + 4) == std::string_view::npos) break;
        ++tags;
        const size_t tag_start = img + 4;
        const size_t tag_end = text.find('>', tag_start + 5);
        // A last tag too short to be closed there ends the scan: no tag is scored twice.
        if (tag_end == std::string_view::npos) break;
        score_tag(m, text.substr(tag_start, tag_end - tag_start), image_points);
        start = tag_end + 1;
    }
    if (image_points > kImagePointsCap) {
        write_log(m, "Image points capped at 900");
        image_points = kImagePointsCap;
    }
    passing_over([&] { add_rounded(m, image_points); });
}

void check_attached_images(Main& m) {
    for (const std::string_view type : {"image/gif", "image/png", "image/jpeg"})
        test_phrase_counted(m, type, 300, 700);

    const std::string_view raw = m.message.message_raw;
    // The base64 forms of the signatures of GIF 87a and 89a; the first form wins.
    size_t gif = raw.find("R0lGODdh");
    if (gif == std::string_view::npos) gif = raw.find("R0lGODlh");
    if (gif != std::string_view::npos)
        score_picture(m, gif_size(raw, gif),
                      {" GIF found", "attached 22,000+ pixel GIF - 725 points", 725,
                       "attached 44,000+ pixel GIF - 2300 points"});
    // The PNG signature and the first bytes of the header chunk's length.
    const size_t png = raw.find("iVBORw0KGgoAAAA");
    if (png != std::string_view::npos)
        score_picture(m, png_size(raw, png),
                      {" PNG found", "attached 22,000+ pixel PNG - 500 points", 500,
                       "attached 44,000+ pixel PNG - 2300 points"});
}

}  // namespace qf
