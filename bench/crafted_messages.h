// Messages that any sender can write, each of one shape that once cost far more to read than its
// size, at about the size the check still examines (190,000 bytes), and a normal message of the
// same size to measure them against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qf::bench {

inline constexpr size_t kCraftedSize = 190000;

struct CraftedMessage {
    std::string name;
    std::string raw;
};

namespace crafted {

// `unit` repeated (with `sep` between) while the text stays under `size` bytes.
inline std::string repeated(const std::string& unit, size_t size, const std::string& sep = "") {
    std::string out;
    while (out.size() + unit.size() + sep.size() < size) {
        if (!out.empty()) out += sep;
        out += unit;
    }
    return out;
}

// `unit` repeated while the text stays under `size` bytes, folded (a line break and a blank) after
// about every 70 bytes, as a sending program folds a long header.
inline std::string folded(const std::string& unit, size_t size) {
    const size_t per_line = std::max<size_t>(1, 70 / unit.size());
    std::string out;
    for (size_t i = 0; out.size() + unit.size() + 3 < size; ++i) {
        if (i > 0 && i % per_line == 0) out += "\r\n ";
        out += unit;
    }
    return out;
}

// Units taken in turn from `units` (with `sep` between) while the text stays under `size`.
inline std::string cycled(const std::vector<std::string>& units, size_t size, const std::string& sep) {
    std::string out;
    for (size_t i = 0;; ++i) {
        const std::string& unit = units[i % units.size()];
        if (out.size() + unit.size() + sep.size() >= size) break;
        if (!out.empty()) out += sep;
        out += unit;
    }
    return out;
}

inline const std::string& head() {
    static const std::string h =
        "Received: from mail.example.test (mail.example.test [192.0.2.10])\r\n"
        "\tby mx.home.test with ESMTP id 4F2A1; Tue, 1 Dec 2026 10:00:00 +0100\r\n"
        "Message-ID: <crafted-1@example.test>\r\n"
        "Date: Tue, 1 Dec 2026 10:00:00 +0100\r\n"
        "MIME-Version: 1.0\r\n";
    return h;
}

// A message of `header` lines (without the common ones) and `body`, padded with plain text to
// about kCraftedSize bytes.
inline std::string message(const std::string& header, const std::string& body, bool pad = true) {
    std::string m = head() + header + "\r\n" + body;
    if (pad && m.size() + 100 < kCraftedSize) {
        m += "\r\n";
        m += repeated("Thank you for your order, it will be with you soon.", kCraftedSize - m.size() - 2,
                      "\r\n");
        m += "\r\n";
    }
    return m;
}

inline std::string basic_header(const std::string& subject = "Your order",
                                const std::string& from = "Shop <orders@shop.example.test>",
                                const std::string& to = "me@home.test",
                                const std::string& type = "text/plain; charset=us-ascii") {
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nContent-Type: " + type +
           "\r\n";
}

// A header value of encoded words in `charsets` taken in turn, folded.
inline std::string switching_words(const std::vector<std::string>& charsets, size_t size) {
    std::vector<std::string> words;
    for (const std::string& c : charsets) words.push_back("=?" + c + "?Q?ab?=");
    return cycled(words, size, "\r\n ");
}

inline const std::vector<std::string>& four_charsets() {
    static const std::vector<std::string> v = {"shift_jis", "euc-jp", "gb2312", "big5"};
    return v;
}

inline const std::vector<std::string>& twenty_single_byte_charsets() {
    static const std::vector<std::string> v = {"iso-8859-2",   "iso-8859-3",   "iso-8859-4",   "iso-8859-5",
                                               "iso-8859-6",   "iso-8859-7",   "iso-8859-8",   "iso-8859-9",
                                               "iso-8859-10",  "iso-8859-13",  "iso-8859-14",  "iso-8859-15",
                                               "iso-8859-16",  "windows-1250", "windows-1251", "windows-1253",
                                               "windows-1254", "windows-1255", "windows-1256", "koi8-r"};
    return v;
}

// One part per unit: a multipart/mixed message whose parts carry `part_header` (with "%" replaced
// by the part's unit).
inline std::string parts(const std::vector<std::string>& units, const std::string& part_header) {
    std::string body = "This is a multi-part message.\r\n";
    for (size_t i = 0;; ++i) {
        std::string h = part_header;
        const size_t at = h.find('%');
        if (at != std::string::npos) h.replace(at, 1, units[i % units.size()]);
        const std::string part = "--b0\r\n" + h + "\r\n\r\nx\r\n";
        if (body.size() + part.size() + 200 >= kCraftedSize - head().size()) break;
        body += part;
    }
    body += "--b0--\r\n";
    return message(basic_header("Your order", "Shop <orders@shop.example.test>", "me@home.test",
                                "multipart/mixed; boundary=\"b0\""),
                   body, false);
}

// Sentences of everyday words, drawn in a fixed pseudo-random order, up to `size` bytes.
inline std::string prose(size_t size, bool html) {
    static const char* const kWords[] = {
        "the",      "order",   "meeting",  "project",  "weekend", "report",   "team",     "please",
        "thanks",   "review",  "attached", "schedule", "update",  "customer", "delivery", "invoice",
        "tomorrow", "morning", "question", "budget",   "office",  "garden",   "holiday",  "results",
        "we",       "will",    "send",     "you",      "our",     "new",      "about",    "with"};
    std::string out;
    uint32_t seed = 12345;
    size_t in_line = 0;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        const char* w = kWords[(seed >> 16) % (sizeof kWords / sizeof kWords[0])];
        out += w;
        ++in_line;
        if (in_line % 12 == 0) {
            if (html && in_line % 96 == 0)
                out += " <a href=\"https://news.example.test/item/" + std::to_string(in_line) +
                       "\">more</a></p>\r\n<p>";
            else
                out += html ? ".<br>\r\n" : ".\r\n";
        } else {
            out += ' ';
        }
    }
    return out;
}

// A newsletter: text and HTML alternatives of everyday prose with a few links.
inline std::string normal_message() {
    const size_t share = (kCraftedSize - 1200) / 2;
    return message(basic_header("Our news for December", "Shop News <news@shop.example.test>", "me@home.test",
                                "multipart/alternative; boundary=\"alt\""),
                   "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + prose(share, false) +
                       "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" +
                       prose(share, true) + "</p></body></html>\r\n--alt--\r\n",
                   false);
}

}  // namespace crafted

// The normal message first, then one of each shape.
inline std::vector<CraftedMessage> crafted_messages() {
    using namespace crafted;
    const size_t field = kCraftedSize - 2000;  // the share of the message one field takes
    std::vector<CraftedMessage> v;
    v.push_back({"normal", normal_message()});

    // Encoded words that switch character sets.
    const std::string four = switching_words(four_charsets(), field);
    v.push_back({"from_name_four_charsets", message(basic_header("Order", four + " <s@x.test>"), "", false)});
    v.push_back({"subject_four_charsets", message(basic_header(four), "", false)});
    v.push_back({"to_names_four_charsets",
                 message(basic_header("Order", "s@x.test",
                                      cycled({"=?shift_jis?Q?ab?= <a@x.test>", "=?euc-jp?Q?ab?= <b@x.test>",
                                              "=?gb2312?Q?ab?= <c@x.test>", "=?big5?Q?ab?= <d@x.test>"},
                                             field, ",\r\n ")),
                         "", false)});
    v.push_back(
        {"cc_and_reply_to_names_four_charsets",
         message(basic_header() + "Cc: " + switching_words(four_charsets(), field / 2) + " <c@x.test>\r\n" +
                     "Reply-To: " + switching_words(four_charsets(), field / 2) + " <r@x.test>\r\n",
                 "", false)});
    v.push_back({"subject_twenty_single_byte_charsets",
                 message(basic_header(switching_words(twenty_single_byte_charsets(), field)), "", false)});
    v.push_back({"part_names_rfc2231_four_charsets",
                 parts({"shift_jis", "euc-jp", "gb2312", "big5"},
                       "Content-Type: application/octet-stream; name*=%''%41%42")});
    v.push_back({"part_filenames_encoded_words_four_charsets",
                 parts({"shift_jis", "euc-jp", "gb2312", "big5"},
                       "Content-Type: application/octet-stream\r\n"
                       "Content-Disposition: attachment; filename=\"=?%?q?ab?=\"")});
    v.push_back({"body_charsets_four",
                 parts({"shift_jis", "euc-jp", "gb2312", "big5"}, "Content-Type: text/plain; charset=%")});
    {
        std::vector<std::string> names;
        for (int i = 0; i < 4000; ++i) names.push_back("x-junk-" + std::to_string(i));
        v.push_back({"subject_distinct_unknown_charsets",
                     message(basic_header(switching_words(names, field)), "", false)});
    }
    v.push_back({"subject_one_charset_many_words",
                 message(basic_header(switching_words({"iso-8859-1"}, field)), "", false)});
    v.push_back(
        {"subject_unended_encoded_words", message(basic_header(repeated("=?x?q?a", field, " ")), "", false)});
    v.push_back(
        {"to_name_unended_encoded_words",
         message(basic_header("Order", "s@x.test", "\"" + repeated("=?x?q?a", field, " ") + "\" <t@x.test>"),
                 "", false)});
    // Starts of words with no name before one that names no set: each start once read its name
    // to the end of the list.
    v.push_back({"to_unended_word_starts",
                 message(basic_header("Order", "s@x.test", repeated("=?", field) + " ?q?a?="), "", false)});

    // Address headers.
    const std::string bracket = repeated("x@y](", field);
    v.push_back({"from_bracket_open_comments", message(basic_header("Order", bracket), "", false)});
    v.push_back({"to_bracket_open_comments", message(basic_header("Order", "s@x.test", bracket), "", false)});
    v.push_back({"from_nested_open_comments",
                 message(basic_header("Order", "m@[x] " + repeated("(", field)), "", false)});
    v.push_back({"to_many_addresses",
                 message(basic_header("Order", "s@x.test", repeated("a@x.test", field, ", ")), "", false)});
    v.push_back(
        {"to_many_groups",
         message(basic_header("Order", "s@x.test", repeated("g: a@x.test;", field, " ")), "", false)});
    // Lists that GMime's reader read once from each entry to the end, or recursed into once per group.
    v.push_back({"to_entries_without_at", message(basic_header("Order", "s@x.test", folded("a,", field)),
                                                  "", false)});
    v.push_back({"from_entries_without_at", message(basic_header("Order", folded("a,", field)), "", false)});
    v.push_back({"reply_to_empty_quotes",
                 message(basic_header() + "Reply-To: " + folded("\"\",", field) + "\r\n", "", false)});
    v.push_back({"cc_names_without_at",
                 message(basic_header() + "Cc: " + folded("bob, ", field) + "\r\n", "", false)});
    v.push_back({"to_small_groups", message(basic_header("Order", "s@x.test", folded("a:b;", field)),
                                            "", false)});
    v.push_back(
        {"to_nested_groups", message(basic_header("Order", "s@x.test", folded("a:", field)), "", false)});
    v.push_back({"sender_nested_groups",
                 message(basic_header() + "Sender: " + folded("a:", field) + "\r\n", "", false)});
    v.push_back({"bcc_entries_without_at",
                 message(basic_header() + "Bcc: " + folded("a,", field) + "\r\n", "", false)});

    // Structure.
    v.push_back({"many_parts", parts({"x"}, "Content-Type: text/plain")});
    {
        std::string body;
        std::string tail;
        for (int i = 0; body.size() + tail.size() < field; ++i) {
            body += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                    std::to_string(i + 1) + "\r\n\r\n";
            tail = "--b" + std::to_string(i + 1) + "--\r\n" + tail;
        }
        v.push_back({"deep_nesting", message("From: s@x.test\r\nSubject: nest\r\n"
                                             "Content-Type: multipart/mixed; boundary=b0\r\n",
                                             body + tail, false)});
    }
    v.push_back(
        {"many_boundaries_open",
         message("From: s@x.test\r\nSubject: open\r\nContent-Type: multipart/mixed; boundary=b0\r\n",
                 "--b0\r\n" + repeated("Content-Type: multipart/mixed; boundary=bb\r\n\r\n--bb\r\n", field),
                 false)});
    v.push_back({"many_header_lines",
                 message(basic_header() + repeated("X-Tag: a", field, "\r\n") + "\r\n", "", false)});
    v.push_back({"long_header_line",
                 message(basic_header() + "X-Junk: " + repeated("a", field) + "\r\n", "", false)});
    v.push_back({"long_subject_line", message(basic_header(repeated("cheap pills ", field)), "", false)});
    v.push_back(
        {"many_received_lines",
         message(basic_header() +
                     repeated("Received: from a.example.test (a.example.test [192.0.2.1]) by b.example.test",
                              field, "\r\n") +
                     "\r\n",
                 "", false)});
    v.push_back({"rfc2231_continuations",
                 message(
                     basic_header("Order", "s@x.test", "me@home.test", "multipart/mixed; boundary=b0"),
                     "--b0\r\nContent-Type: application/octet-stream;\r\n " +
                         [&] {
                             std::string p;
                             for (int i = 0; p.size() < field; ++i)
                                 p += "name*" + std::to_string(i) + "*=" + (i == 0 ? "iso-8859-1''" : "") +
                                      "%41;\r\n ";
                             return p;
                         }() +
                         "x=y\r\n\r\ndata\r\n--b0--\r\n",
                     false)});
    // Starts of encoded parameters whose values all run to one "'" at the end: each once had its
    // value read (and kept) to the end of the header.
    v.push_back({"content_type_encoded_parameter_starts",
                 message(basic_header("Order", "s@x.test", "me@home.test",
                                      "text/plain; " + repeated("a*=b", field) + "'"),
                         "", false)});

    // Bodies.
    v.push_back(
        {"body_many_urls", message(basic_header(), repeated("http://a.example.test/x", field, " "), false)});
    v.push_back({"body_many_tags", message(basic_header("Offer", "s@x.test", "me@home.test", "text/html"),
                                           repeated("<b>a</b>&amp;", field), false)});
    v.push_back({"body_unclosed_tags", message(basic_header("Offer", "s@x.test", "me@home.test", "text/html"),
                                               repeated("<a href=", field), false)});
    v.push_back({"body_image_types", message(basic_header(), repeated("image/gif ", field), false)});
    v.push_back({"subject_exclamation_marks", message(basic_header(repeated("!", field)), "", false)});

    // Character-set names that fill a message's look-ups: names no converter knows before words
    // that switch sets, and new spellings of one set.
    {
        std::string names;
        for (int i = 0; i < 310; ++i) names += "=?x-none-" + std::to_string(i) + "?Q?ab?=\r\n ";
        v.push_back(
            {"from_unknown_names_then_four_charsets",
             message(basic_header("Order", names + switching_words(four_charsets(), field - names.size()) +
                                               " <s@x.test>"),
                     "", false)});
        std::vector<std::string> spellings;
        for (int i = 0; i < 9000; ++i) spellings.push_back("iso-8859-1x" + std::to_string(i));
        v.push_back({"subject_spellings_of_one_charset",
                     message(basic_header(switching_words(spellings, field)), "", false)});
    }
    return v;
}

}  // namespace qf::bench
