// The message parser on hand-made messages: body selection, attachments, headers, recipients,
// exact raw bytes, the export file, HTML to text, and malformed input.
#include "platform/message_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <string>
#include <vector>

#include "support/line_ends.h"
#include "support/same_parse.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using test::crlf;

// One hand-made message and what the parser should pick from it.
struct BodyCase {
    const char* name;
    std::string raw;
    // The expected GetBodyFormat: 0 when only plain text is found, 1 when only HTML is found, 2
    // when both are.
    int16_t format;
    // The expected GetBodyText: the HTML when there is any, otherwise the plain text.
    std::string body;
    // The expected GetAltBody: the plain text. It equals body for a plain message and is empty
    // when there is only HTML.
    std::string alt;
    // Attachment names in order. An empty string marks a part that counts as an attachment but has
    // no name.
    std::vector<std::string> attachments;
};

// Beyond body choice, these cases fix which parts count as attachments. A related inline image, a
// second text/plain part and an attached message each count as one unnamed attachment. A
// Content-Disposition filename wins over the Content-Type name, an RFC 2231 filename* comes out as
// UTF-8, and a named text part counts as an attachment.
std::vector<BodyCase> body_cases() {
    return {
        {"plain only", crlf("From: a@x.test\nSubject: s\n\nJust text.\n"), 0, crlf("Just text.\n"),
         crlf("Just text.\n"), {}},
        {"html only", crlf("From: a@x.test\nContent-Type: text/html; charset=us-ascii\n\n<p>Hi</p>\n"), 1,
         crlf("<p>Hi</p>\n"), "", {}},
        {"alternative", crlf("Content-Type: multipart/alternative; boundary=\"b1\"\n\n--b1\n"
                             "Content-Type: text/plain\n\nplain part\n--b1\nContent-Type: text/html\n\n"
                             "<b>html part</b>\n--b1--\n"),
         2, "<b>html part</b>", "plain part", {}},
        {"related html with an inline image",
         crlf("Content-Type: multipart/related; boundary=r\n\n--r\nContent-Type: text/html\n\n<img src=cid:i1>\n"
              "--r\nContent-Type: image/gif\nContent-ID: <i1>\nContent-Transfer-Encoding: base64\n\nR0lGODlh\n--r--\n"),
         1, "<img src=cid:i1>", "", {""}},
        {"mixed with named attachments",
         crlf("Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: multipart/alternative; boundary=a\n\n"
              "--a\nContent-Type: text/plain\n\nsee attached\n--a\nContent-Type: text/html\n\n<i>see attached</i>\n"
              "--a--\n--m\nContent-Type: application/pdf; name=\"ignored.pdf\"\n"
              "Content-Disposition: attachment; filename=\"report.pdf\"\n\nJVBERi0x\n"
              "--m\nContent-Type: application/zip\nContent-Disposition: attachment; "
              "filename*=UTF-8''r%C3%A9sum%C3%A9.zip\n\nUEsDBA\n"
              "--m\nContent-Type: text/plain; name=\"notes.txt\"\n\nan attached text\n--m--\n"),
         2, "<i>see attached</i>", "see attached", {"report.pdf", "r\xc3\xa9sum\xc3\xa9.zip", "notes.txt"}},
        {"attached message is not walked into",
         crlf("Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nforwarding this\n"
              "--m\nContent-Type: message/rfc822\n\nSubject: inner\nContent-Type: text/html\n\n<b>inner html</b>\n"
              "--m--\n"),
         0, "forwarding this", "forwarding this", {""}},
        {"encoded bodies in other charsets",
         crlf("Content-Type: multipart/alternative; boundary=e\n\n--e\nContent-Type: text/plain; charset=iso-8859-1\n"
              "Content-Transfer-Encoding: quoted-printable\n\nGr=FC=DFe\n--e\nContent-Type: text/html; charset=utf-8\n"
              "Content-Transfer-Encoding: base64\n\nPGI+R3LDvMOfZTwvYj4=\n--e--\n"),
         2, "<b>Gr\xc3\xbc\xc3\x9f" "e</b>", "Gr\xc3\xbc\xc3\x9f" "e", {}},
        {"second plain part counts as an attachment",
         crlf("Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nfirst\n--m\n"
              "Content-Type: text/plain\n\nfooter\n--m--\n"),
         0, "first", "first", {""}},
    };
}

// GMime leaves the line end before a boundary to the boundary; bodies of single parts keep theirs.
std::string trim_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

TEST(MessageParser, ChoosesBodiesAndCountsAttachments) {
    for (const BodyCase& c : body_cases()) {
        SCOPED_TRACE(c.name);
        MessageParser p;
        p.RawContent(c.raw);
        EXPECT_EQ(p.GetBodyFormat(), c.format);
        EXPECT_EQ(trim_end(p.GetBodyText()), trim_end(c.body));
        EXPECT_EQ(trim_end(p.GetAltBody()), trim_end(c.alt));
        ASSERT_EQ(p.GetAttachmentCount(), static_cast<int16_t>(c.attachments.size()));
        for (size_t i = 0; i < c.attachments.size(); ++i) {
            EXPECT_EQ(p.GetAttachmentName(static_cast<int16_t>(i + 1)), c.attachments[i]);
        }
        // Attachment indices run from 1 to the count. Index 0 and one past the count give an empty
        // name rather than failing.
        EXPECT_EQ(p.GetAttachmentName(0), "");
        EXPECT_EQ(p.GetAttachmentName(static_cast<int16_t>(c.attachments.size() + 1)), "");
    }
}

// The body fixtures plus further sources must read the same through Parse and ReferenceParse. The
// extra sources are a header-heavy message, an 8-bit header, raw bytes with a NUL, and a header
// with no body.
TEST(MessageParser, FixturesReadTheSameAsThroughGMimesTree) {
    std::vector<std::string> raws;
    for (const BodyCase& c : body_cases()) raws.push_back(c.raw);
    raws.push_back(crlf("From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <joerg@example.test>\n"
                        "Reply-To: Other <Replies@Example.TEST>\n"
                        "To: Friends: a@x.test, \"Bee\" <b@x.test>;, c@x.test\n"
                        "Cc: =?UTF-8?B?w4lsaWU=?= <d@x.test>\n"
                        "Subject: =?UTF-8?B?R3LDvMOfZQ==?= and\n  more\n"
                        "X-Latin: caf\xe9\n\nbody\n"));
    raws.push_back(crlf("Subject: Caf\xe9 cr\xe8me\nFrom: x@y.test\n\nb\n"));
    raws.push_back(std::string("Subject: x\r\nX-A: 1\r\n\tfolded\r\n\r\n.dot\r\nbare\nnul ") + '\0' + "\xff\r\n");
    raws.push_back("A: 1\r\nB: 2\r\n");
    for (const std::string& raw : raws) {
        // The first 60 bytes are enough to tell these sources apart in the trace.
        SCOPED_TRACE(raw.substr(0, 60));
        EXPECT_TRUE(test::same_parse(MessageParser::Parse(raw), MessageParser::ReferenceParse(raw)));
    }
}

TEST(MessageParser, DecodesHeadersAndAddresses) {
    MessageParser p;
    p.RawContent(crlf("From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <joerg@example.test>\n"
                      "Reply-To: Other <Replies@Example.TEST>\n"
                      "To: Friends: a@x.test, \"Bee\" <b@x.test>;, c@x.test\n"
                      "Cc: =?UTF-8?B?w4lsaWU=?= <d@x.test>\n"
                      "Subject: =?UTF-8?B?R3LDvMOfZQ==?= and\n  more\n"
                      "X-Latin: caf\xe9\n\nbody\n"));
    // The blank after the encoded word is kept. Unfolding removes only the CR LF, so both blanks
    // before "more" stay.
    EXPECT_EQ(p.GetSubject(), "Gr\xc3\xbc\xc3\x9f" "e and  more");
    // The display name is decoded from Q encoding, with underscores as spaces and Latin-1 turned
    // into UTF-8. The address follows it in angle brackets.
    EXPECT_EQ(p.GetFrom(), "J\xc3\xb6rg M\xc3\xbcller <joerg@example.test>");
    // GetFromAddress gives the bare address without the display name.
    EXPECT_EQ(p.GetFromAddress(), "joerg@example.test");
    // GetReplyTo gives only the address, with its case kept as written.
    EXPECT_EQ(p.GetReplyTo(), "Replies@Example.TEST");
    // The group Friends is opened into its two members, and the address after the group follows
    // them, giving three recipients. The group name is not one of them.
    ASSERT_EQ(p.GetRecipientCount(), 3);
    EXPECT_EQ(p.GetRecipientAddr(1), "a@x.test");
    EXPECT_EQ(p.GetRecipientAddr(2), "b@x.test");
    // A quoted display name comes without its quotes.
    EXPECT_EQ(p.GetRecipientName(2), "Bee");
    EXPECT_EQ(p.GetRecipientAddr(3), "c@x.test");
    // A bare address has an empty name.
    EXPECT_EQ(p.GetRecipientName(3), "");
    // An index past the count gives an empty string.
    EXPECT_EQ(p.GetRecipientAddr(4), "");
    ASSERT_EQ(p.GetCCCount(), 1);
    EXPECT_EQ(p.GetCCAddr(1), "d@x.test");
    // The Cc display name is a base64 encoded word, decoded to UTF-8.
    EXPECT_EQ(p.GetCCName(1), "\xc3\x89lie");

    // An 8-bit header is read as Latin-1 and comes out as valid UTF-8.
    p.RawContent(crlf("Subject: Caf\xe9 cr\xe8me\nFrom: x@y.test\n\nb\n"));
    // E9 and E8 are read as Latin-1 and come out as C3 A9 and C3 A8.
    EXPECT_EQ(p.GetSubject(), "Caf\xc3\xa9 cr\xc3\xa8me");

    // Plain ASCII is passed over sixteen bytes at a time: an 8-bit byte or a valid UTF-8
    // character is told apart at every place behind it.
    for (size_t k = 0; k < 40; ++k) {
        SCOPED_TRACE(k);
        const std::string lead(k, 'a');
        // A lone E9 followed by b is no valid UTF-8, so it is read as Latin-1 and becomes C3 A9.
        p.RawContent(crlf("Subject: " + lead + "\xe9" + "b\nFrom: x@y.test\n\nb\n"));
        EXPECT_EQ(p.GetSubject(), lead + "\xc3\xa9" + "b");
        // A valid UTF-8 pair passes unchanged, so both sources give the same subject.
        p.RawContent(crlf("Subject: " + lead + "\xc3\xa9" + "b\nFrom: x@y.test\n\nb\n"));
        EXPECT_EQ(p.GetSubject(), lead + "\xc3\xa9" + "b");
    }

    // With none of the wanted headers present, every getter answers empty and the recipient count
    // is 0.
    p.RawContent(crlf("X-Nothing: here\n\nno sender\n"));
    EXPECT_EQ(p.GetSubject(), "");
    EXPECT_EQ(p.GetFrom(), "");
    EXPECT_EQ(p.GetFromAddress(), "");
    EXPECT_EQ(p.GetReplyTo(), "");
    EXPECT_EQ(p.GetRecipientCount(), 0);
}

// The source has a folded header, a line starting with a dot, a bare LF, a NUL and a 0xFF byte,
// and none of them may be altered.
TEST(MessageParser, KeepsTheRawBytesExactly) {
    const std::string raw = std::string("Subject: x\r\nX-A: 1\r\n\tfolded\r\n\r\n.dot\r\nbare\nnul ") + '\0' + "\xff\r\n";
    MessageParser p;
    p.RawContent(raw);
    EXPECT_EQ(p.GetSubject(), "x");  // parsing leaves the source as it was
    EXPECT_EQ(p.RawContent(), raw);
    // The header runs up to the blank line, keeping its own last line end but not the blank line.
    EXPECT_EQ(p.GetHeader(), "Subject: x\r\nX-A: 1\r\n\tfolded\r\n");

    // LF-only line ends stay as they are in the header.
    p.RawContent("A: 1\nB: 2\n\nbody\n");
    EXPECT_EQ(p.GetHeader(), "A: 1\nB: 2\n");
    p.RawContent("A: 1\r\nB: 2\r\n");  // a header alone (the header fall-back)
    EXPECT_EQ(p.GetHeader(), "A: 1\r\nB: 2\r\n");
    // An empty source gives an empty header and body, and format 0.
    p.RawContent("");
    EXPECT_EQ(p.GetHeader(), "");
    EXPECT_EQ(p.GetBodyText(), "");
    EXPECT_EQ(p.GetBodyFormat(), 0);
}

// ExportFile returns 0 on success and writes exactly the raw bytes, NUL and 0x80 included, with
// permission bits 0600.
TEST(MessageParser, ExportWritesTheExactBytesAndNeverReplacesAFile) {
    test::TempDir dir;
    const std::string raw = std::string("Subject: e\r\n\r\nline\r\n.\r\n") + '\0' + "\x80\r\n";
    MessageParser p;
    p.RawContent(raw);
    const std::string path = dir.file("m1qf_uniq5.eml");
    ASSERT_EQ(p.ExportFile(path), 0);
    EXPECT_EQ(test::read_file(path), raw);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);

    MessageParser other;
    other.RawContent("Subject: other\r\n\r\nx\r\n");
    // A second export to the same path fails with a nonzero result and leaves the first file's
    // bytes in place.
    EXPECT_NE(other.ExportFile(path), 0) << "an existing archive was replaced";
    EXPECT_EQ(test::read_file(path), raw);
    // A path inside a directory that does not exist fails too.
    EXPECT_NE(other.ExportFile(dir.file("missing/x.eml")), 0);
    // Hidden files are listed as well, so a temporary file left by any of the exports would show
    // up here.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden),
              QStringList{"m1qf_uniq5.eml"})
        << "a temporary file was left behind";

    MessageParser back;
    // ImportFile reads the exact bytes back, and the getters then parse them like any other
    // source.
    EXPECT_EQ(back.ImportFile(path), 0);
    EXPECT_EQ(back.RawContent(), raw);
    EXPECT_EQ(back.GetSubject(), "e");
    // A failed import leaves RawContent empty instead of keeping the message imported before it.
    EXPECT_NE(back.ImportFile(dir.file("nope.eml")), 0);
    EXPECT_EQ(back.RawContent(), "");
}

// Each parser keeps its own message. A new source on a replaces what a returns and leaves b as it
// was.
TEST(MessageParser, ParsersAreIndependent) {
    MessageParser a;
    MessageParser b;
    a.RawContent("Subject: a\r\n\r\nA\r\n");
    b.RawContent("Subject: b\r\n\r\nB\r\n");
    EXPECT_EQ(a.GetSubject(), "a");
    EXPECT_EQ(b.GetSubject(), "b");
    a.RawContent("Subject: c\r\n\r\nC\r\n");
    EXPECT_EQ(a.GetSubject(), "c");
    EXPECT_EQ(b.GetSubject(), "b");
}

// Each input must come back from every getter. Only the kept raw bytes and a non-negative
// attachment count are checked.
TEST(MessageParser, MalformedInputParsesToSomethingAndReturns) {
    std::string deep;
    // Each of 100 levels opens a multipart/mixed whose first part header is the next level's
    // Content-Type, and no boundary is ever closed.
    for (int i = 0; i < 100; ++i) deep += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" + std::to_string(i) + "\r\n";
    deep += "Content-Type: text/html\r\n\r\n<b>deep</b>\r\n";
    std::string very_deep;
    // The same chain at 5000 levels, with bare numbers as boundaries.
    for (int i = 0; i < 5000; ++i) very_deep += "Content-Type: multipart/mixed; boundary=\"" + std::to_string(i) + "\"\r\n\r\n--" + std::to_string(i) + "\r\n";
    // A single body line of 10 MiB, that is 10 × 1024 × 1024 bytes.
    const std::string long_line = "Subject: long\r\n\r\n" + std::string(10 * 1024 * 1024, 'x') + "\r\n";
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"NUL bytes", std::string("Subject: a\0b\r\nFrom: x@y.test\r\n\r\nbo\0dy\r\n", 38)},
        {"broken boundary", crlf("Content-Type: multipart/alternative; boundary=zz\n\n--zz\nContent-Type: text/plain\n\n"
                                 "never closed\n--z\nContent-Type: text/html\n\n<p>x")},
        {"boundary missing", crlf("Content-Type: multipart/mixed\n\nno boundary at all\n")},
        {"nested 100 deep", deep},
        {"nested 5000 deep", very_deep},
        {"a 10 MB line", long_line},
        {"not a message", "File encoded by Quillfen.  Use Quillfen to restore this message.\r\n\x01\x02\xff\xfe"},
        {"header without colon", "garbage\r\n\r\n"},
        {"bad encodings", crlf("Subject: =?x-unknown?Q?a=FF?= =?UTF-8?B?****?=\nContent-Type: text/plain; charset=x-nope\n"
                               "Content-Transfer-Encoding: base64\n\n!!!not base64!!!\n")},
    };
    for (const auto& [name, raw] : inputs) {
        SCOPED_TRACE(name);
        MessageParser p;
        p.RawContent(raw);
        EXPECT_EQ(p.RawContent(), raw);
        p.GetHeader();
        p.GetSubject();
        p.GetFrom();
        p.GetFromAddress();
        p.GetReplyTo();
        const std::string body = p.GetBodyText();
        p.GetAltBody();
        p.GetBodyFormat();
        const int16_t n = p.GetAttachmentCount();
        EXPECT_GE(n, 0);
        for (int16_t i = 1; i <= n; ++i) p.GetAttachmentName(i);
        p.GetRecipientCount();
        p.GetCCCount();
        MessageParser::HtmlToText(body);
    }
}

// A message may begin with mailbox separator lines or have no header lines at all; a source whose
// first line is neither nor a header field is no message. GMime's tree agrees on every one.
TEST(MessageParser, WhatReadsAsAMessage) {
    const struct {
        const char* name;
        std::string raw;
        bool message;
        const char* subject;
    } cases[] = {
        {"header first", "Subject: hi\r\nFrom: a@b.test\r\n\r\nbody\r\n", true, "hi"},
        {"mailbox separator first", "From a@b.test  Mon Jun  2 10:00:00 2025\r\nSubject: hi\r\n\r\nbody\r\n",
         true, "hi"},
        {"two separators", "From a@b.test x\nFrom a@b.test y\nSubject: hi\n\nbody\n", true, "hi"},
        {"empty first line", "\r\nSubject: in the body\r\n\r\nbody\r\n", true, ""},
        {"only an empty line", "\r\n", true, ""},
        {"empty", "", false, ""},
        {"words first", "just some words, no header\r\nSubject: hi\r\n\r\nbody\r\n", false, ""},
        {"binary", "\x89PNG\r\n\x1a\n binary garbage", false, ""},
        {"lower-case separator", "from a@b.test x\r\nSubject: hi\r\n\r\nb\r\n", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageParser p;
        p.RawContent(c.raw);
        // A lower-case "from" line is no separator, so that source is no message. A blank first
        // line still makes a message, one with no header and so no subject.
        EXPECT_EQ(p.IsMessage(), c.message);
        EXPECT_EQ(p.GetSubject(), c.subject);
        // GMime's tree must agree on each of these readings too.
        EXPECT_TRUE(test::same_parse(MessageParser::Parse(c.raw), MessageParser::ReferenceParse(c.raw)));
    }
}

TEST(MessageParser, HtmlToTextDropsMarkupAndDecodesEntities) {
    // Tags vanish without leaving a blank, so split words join. A closing p, each br in any case
    // and form, and each li give CR LF line ends.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"V<b></b>iagr<i>a</i>", "Viagra"},
        {"<p>one</p><p>two</p>", "one\r\ntwo\r\n"},
        {"a<br>b<BR/>c<br />d", "a\r\nb\r\nc\r\nd"},
        {"<ul><li>x<li>y</ul>", "\r\nx\r\ny"},
        {"<div>d</div><table><tr><td>c</td></tr></table>", "d\r\nc\r\n"},
        {"x<!-- hidden <b>text</b> -->y", "xy"},
        {"x<!-- never closed > but a bracket", "x"},
        {"x<!-- never closed", "x<!-- never closed"},
        {"<script type=x>var a = '<p>';</script>after", "after"},
        {"<STYLE>p { color: red }</style>shown", "shown"},
        {"<script>no end", ""},
        {"&amp;&lt;&gt;&quot;&apos;&nbsp;", "&<>\"' "},
        {"&#65;&#x42;&#X43;&#160;", "ABC "},
        {"caf&eacute; &euro;5 &copy;", "caf\xc3\xa9 \xe2\x82\xac" "5 \xc2\xa9"},
        {"&unknown; &#xD800; &#0; & alone &#12345678901;", "&unknown; &#xD800; &#0; & alone &#12345678901;"},
        {"a < b and c > d", "a < b and c > d"},
        {"trailing <", "trailing <"},
        {"<a href=\"x\">link</a> text", "link text"},
        {"before <b unclosed", "before <b unclosed"},
        {"<!DOCTYPE html><?xml x?>t", "t"},
        {"", ""},
    };
    // Comments, script and style contents are dropped, including the whole rest after an unclosed
    // script. A comment never closed ends at a later > if there is one, and otherwise stays as
    // text.
    for (const auto& [html, text] : cases) {
        // Known named and numeric entities become UTF-8, and &nbsp; and &#160; become an ASCII
        // space. Unknown names, surrogates, zero, a lone & and numbers too large stay as written.
        EXPECT_EQ(MessageParser::HtmlToText(html), text) << html;
    }
}

TEST(MessageParser, HtmlToTextIsLinearOnHostileInput) {
    // Each of these would take quadratic time in a scanner that looks ahead from every "<".
    const std::string many_lt(400000, '<');
    const std::string many_tags = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "<script>";
        return s;
    }();
    const std::string many_amp(400000, '&');
    // A < with no > after it is kept as text, so all 400000 come out unchanged.
    EXPECT_EQ(MessageParser::HtmlToText(many_lt), many_lt);
    // The first <script> is never closed, so everything after it is dropped.
    EXPECT_EQ(MessageParser::HtmlToText(many_tags), "");
    // A & that starts no entity stays as written.
    EXPECT_EQ(MessageParser::HtmlToText(many_amp), many_amp);
}

}  // namespace
}  // namespace qf
