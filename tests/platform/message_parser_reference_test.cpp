// The parser's lean reading of a message against GMime's whole message tree: both give the same
// answers (every field) for every message of the public corpus and for hand-made nasty ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message_parser.h"
#include "support/corpus.h"
#include "support/line_ends.h"
#include "support/same_parse.h"

namespace qf {
namespace {

using test::crlf;

// Builds a chain of levels multipart/mixed containers, boundaries b0 to b(levels-1), the outermost
// being the message itself, with innermost as the deepest part. A text/plain part reading "after
// the nest" follows at the top level. levels is at least 1 in every use.
std::string nested(int levels, const std::string& innermost) {
    // The message itself is the first container, b0, and the blank line ends its header.
    std::string s = "Subject: deep\nContent-Type: multipart/mixed; boundary=b0\n\n";
    // Each turn opens a part of container b(i-1) whose header declares the next container bi. For
    // example, levels 3 gives b0, b1 and b2, with b2 innermost.
    for (int i = 1; i < levels; ++i)
        s += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" +
             std::to_string(i) + "\n\n";
    // innermost sits in the deepest container and must bring its own part header and blank line.
    s += "--b" + std::to_string(levels - 1) + "\n" + innermost;
    // Closes the inner containers from the deepest outward. b0 stays open so that a further part
    // of it can follow.
    for (int i = levels - 1; i >= 1; --i) s += "--b" + std::to_string(i) + "--\n";
    // A readable part at the top level after the nest. Its text shows the walk came back out,
    // however deep the nest went.
    s += "--b0\nContent-Type: text/plain\n\nafter the nest\n--b0--\n";
    return s;
}

// One hand-made source with a name that SCOPED_TRACE prints when the two readings differ.
struct Nasty {
    const char* name;
    // The exact source bytes handed to both parsers. Most entries go through crlf, while some keep
    // bare LF, CR CR LF or a mix of line ends.
    std::string raw;
};

// Sources at the edges where a lean reading could part from GMime's. They cover header lines that
// are no headers, and odd, cut-off, unclosed or missing boundaries. They also cover nesting at 32,
// 33, 40 and 300 levels, broken transfer encodings and charsets, duplicate headers, attached
// messages, NUL bytes and mailbox separators.
std::vector<Nasty> nasty_messages() {
    // A multipart/alternative with a preamble and an epilogue around its parts. It is used once
    // with bare LF line ends and once through crlf, so the same structure is read both ways.
    const std::string alt =
        "Content-Type: multipart/alternative; boundary=\"zz\"\n\n"
        "preamble\n--zz\nContent-Type: text/plain; charset=utf-8\n\nplain \xc3\xa9\n\n"
        "--zz\nContent-Type: text/html\n\n<p>html</p>\n--zz--\nepilogue\n";
    // Sources holding a NUL are built from a pointer and an explicit length, since a plain literal
    // would end at the first NUL and drop the bytes after it.
    std::vector<Nasty> v = {
        {"empty message", ""},
        {"only headers, CRLF", crlf("Subject: only\nFrom: a@x.test\nTo: b@x.test\n")},
        {"only headers, no final line end", "Subject: only\r\nFrom: a@x.test"},
        {"no blank line after the headers", crlf("Subject: s\nFrom: a@x.test\nthis is body text\nmore\n")},
        {"blank first line", crlf("\nSubject: not a header\n\nbody\n")},
        {"first line no header", crlf("garbage line\nSubject: s\n\nbody\n")},
        {"first line folded", crlf(" Subject: s\n\nbody\n")},
        {"mbox separator first", crlf("From someone Mon Jan  1 00:00:00 2001\nSubject: s\n\nbody\n")},
        {"invalid line amid headers", crlf("Subject: s\nnot a header\n folded on\nTo: t@x.test\n\nbody\n")},
        {"space before colon", crlf("Subject : spaced\nX y: no\n\nbody\n")},
        {"alternative LF only", alt},
        {"alternative CRLF", crlf(alt)},
        {"boundary in quotes with specials",
         crlf(
             "Content-Type: multipart/mixed; boundary=\"=_a b:c?\"\n\n--=_a b:c?\nContent-Type: text/html\n\n"
             "<b>x</b>\n--=_a b:c?--\n")},
        {"boundary with trailing blanks and a longer look-alike",
         crlf("Content-Type: multipart/mixed; boundary=zz\n\n--zz  \n\nA\n--zzx\nB\n--zz--x\nC\n--zz "
              "\t\n\nD\n--zz--\n")},
        {"boundary never closed",
         crlf("Content-Type: multipart/alternative; boundary=zz\n\n--zz\nContent-Type: text/plain\n\n"
              "never closed\n--z\nContent-Type: text/html\n\n<p>x")},
        {"boundary missing", crlf("Content-Type: multipart/mixed\n\n--zz\nContent-Type: text/html\n\nA\n")},
        {"boundary never met", crlf("Content-Type: multipart/mixed; boundary=zz\n\nno parts here\n")},
        {"last boundary without line end",
         "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\n\r\nA\r\n--zz--"},
        {"part headers cut by a boundary",
         crlf("Content-Type: multipart/mixed; boundary=zz\n\n--zz\nContent-Type: "
              "text/html\n--zz\n--zz\n\nB\n--zz--\n")},
        {"part headers to the end",
         crlf("Content-Type: multipart/mixed; boundary=zz\n\n--zz\nContent-Type: text/html\n")},
        {"part with invalid header lines",
         crlf("Content-Type: multipart/mixed; boundary=zz\n\n--zz\nfoo bar\nContent-Type: text/html\n\nA\n"
              "--zz\n Content-Type: text/html\n\nB\n--zz--\n")},
        {"nested parent boundary ends the child",
         crlf("Content-Type: multipart/mixed; boundary=out\n\n--out\nContent-Type: multipart/alternative; "
              "boundary=in\n\n"
              "--in\nContent-Type: text/plain\n\ninner plain\n--out\nContent-Type: "
              "text/html\n\n<i>outer</i>\n--out--\n")},
        {"nested 40 deep", crlf(nested(40, "Content-Type: text/html\n\nDEEP\n"))},
        {"nested 33 deep", crlf(nested(33, "Content-Type: text/html\n\nDEEP\n"))},
        {"nested 32 deep", crlf(nested(32, "Content-Type: text/html\n\nDEEP\n"))},
        {"nested 300 deep", crlf(nested(300, "Content-Type: text/html\n\nDEEP\n"))},
        {"base64 with garbage",
         crlf("Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
              "SGVs!!bG8g*d29y\nbGQ=\n===junk\x01\xff\n")},
        {"base64 not base64", crlf("Content-Transfer-Encoding: base64\n\n!!!not base64!!!\n")},
        {"quoted-printable soft breaks",
         crlf("Content-Type: text/html; charset=iso-8859-1\nContent-Transfer-Encoding: Quoted-Printable\n\n"
              "<p>long =\nline =E9t=E9=\n</p>=3D=zz=\n")},
        {"uuencoded", crlf("Content-Transfer-Encoding: x-uuencode\n\nbegin 644 a.txt\n#86)C\n`\nend\n")},
        {"unknown charset", crlf("Content-Type: text/plain; charset=x-nope\n\ncaf\xe9\n")},
        {"8-bit without charset", crlf("Subject: s\n\ncaf\xe9 cr\xc3\xa8me\n")},
        {"utf-8 charset with invalid bytes",
         crlf("Content-Type: text/plain; charset=utf-8\n\n\xe9t\xe9 ok \xc3\xa9\n")},
        {"us-ascii charset with 8-bit", crlf("Content-Type: text/plain; charset=us-ascii\n\n\xe9t\xe9 ok\n")},
        {"koi8-r html", crlf("Content-Type: text/html; charset=koi8-r\n\n<p>\xf0\xd2\xc9\xd7\xc5\xd4</p>\n")},
        {"windows-1252 with NUL",
         std::string("Content-Type: text/plain; charset=windows-1252\r\n\r\n\x93q\x94 a\0b\r\n", 58)},
        {"encoded-word subject over folded lines",
         crlf("Subject: =?UTF-8?B?R3LDvMOf?=\n =?UTF-8?Q?e_und?=\n\t=?ISO-8859-1?Q?_m=FC?= plain\nFrom: "
              "=?ISO-8859-1?Q?J=F6rg?= <j@x.test>\n\nb\n")},
        {"duplicate headers", crlf("To: a@x.test\nFrom: x@y.test\nSubject: first\nTo: c@x.test,\n "
                                   "e@x.test\nFrom: z@w.test\nSubject: second\n"
                                   "Reply-To: Group: r1@x.test, r2@x.test;\nCc: undisclosed-recipients:;\n"
                                   "Content-Type: multipart/mixed; boundary=a\nContent-Type: text/html; "
                                   "charset=koi8-r\n\n<b>\xf0</b>\n")},
        {"duplicate dispositions and encodings",
         crlf("Content-Type: text/plain; name=a.txt\nContent-Disposition: inline; filename=b.txt\n"
              "Content-Disposition: attachment\nContent-Transfer-Encoding: base64\n"
              "Content-Transfer-Encoding: quoted-printable\n\nab=3Dc\n")},
        {"garbage content types",
         crlf("Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: "
              "garbage\n\nA\n--m\nContent-Type: text\n\n"
              "B\n--m\nContent-Type: multipart; boundary=q\n\n--q\n\nC\n--q--\n--m\nContent-Type: "
              "TEXT/HTML\n\nD\n--m--\n")},
        {"attached messages",
         crlf(
             "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: message/rfc822; name=fw.eml\n\n"
             "Subject: inner\nContent-Type: multipart/mixed; boundary=i\n\n--i\nContent-Type: "
             "text/html\n\nX\n--m\n"
             "Content-Type: message/news\n\nSubject: n\n\nN\n--m\nContent-Type: message/partial\n\nP\n--m\n"
             "Content-Type: text/plain\n\nafter\n--m--\n")},
        {"digest", crlf("Content-Type: multipart/digest; boundary=q\n\n--q\n\nSubject: in\n\nx\n--q\n"
                        "Content-Type: text/plain\n\nplain\n--q--\n")},
        {"attachment names encoded",
         crlf("Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: application/zip\n"
              "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.zip\n\nUEsDBA\n--m\n"
              "Content-Type: application/pdf; name=\"=?ISO-8859-1?Q?r=E9sum=E9.pdf?=\"\n\nJVBER\n--m\n"
              "Content-Type: image/gif; name=caf\xe9.gif\n\nR0lG\n--m\nContent-Type: text/plain\n"
              "Content-Disposition: ATTACHMENT\n\nunnamed\n--m--\n")},
        {"mixed line ends",
         "Content-Type: multipart/mixed; "
         "boundary=zz\r\n\r\n--zz\r\n\r\nA\r\n--zz\n\nB\n--zz\r\n\r\nC\r\r\n--zz--"},
        {"NUL bytes", std::string("Subject: a\0b\r\nFrom: x@y.test\r\n\r\nbo\0dy\r\n", 38)},
        {"not a message", "File encoded by a program.  Use it to restore this message.\r\n\x01\x02\xff\xfe"},
        {"boundary lines ending in CR CR LF",
         "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\r\n\r\nA\r\n--zz\r\r\nContent-Type: "
         "text/html\r\n\r\n"
         "B\r\n--zz--\r\r\nepilogue"},
        {"LF content before CRLF boundaries",
         "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\n\r\nAB\n--zz\r\nContent-Type: "
         "text/html\r\n\r\n"
         "C\n\n--zz\r\n\r\n\n--zz--\r\n"},
        {"mailbox separators",
         crlf("From a@x.test Mon Jan  1 00:00:00 2001\nFrom b@x.test\nSubject: s\nFrom c\n\nbody\n")},
        {"mailbox separator then a folded line", crlf("From a@x.test\n From b\nSubject: s\n\nbody\n")},
        {"From header with a blank before the colon", crlf("From :x@y.test\nSubject: s\n\nbody\n")},
        {"bare separator", "From "},
        {"last header line cut off without colon", "Subject: s\r\nTo: t@x.test\r\nList-"},
        {"last header line cut off with a blank", "Subject: s\r\nTo: t@x.test\r\n>From x"},
        {"part header cut off without colon",
         "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\nContent-Type: "
         "text/html\r\n\r\nA\r\n--zz\r\nfoo"},
        {"attached message cut off", "Content-Type: message/rfc822\r\n\r\nSubject: x\r\nfoo"},
        {"part of header garbage to the end",
         crlf("Content-Type: multipart/mixed; boundary=zz\n\n--zz\nContent-Type: "
              "text/html\n\nA\n--zz\nb25lbHkv\nMjA+PC9\n")},
        {"boundary then nothing", "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\n"},
        {"part with no headers before a boundary",
         crlf("Content-Type: multipart/mixed; boundary=zz\n\n--zz\n--zz\nfoo bar\n--zz\n "
              "x\n--zz\n\nB\n--zz--\n")},
        {"folded parameters and a header after dropped lines",
         crlf("Content-Type: multipart/mixed; boundary=zz\n\n--zz\nContent-Type: text/plain; name=\"a\n "
              "b.txt\"\n"
              "Content-Disposition: attachment; filename=\"c\n\td.txt\"\n\nx\n--zz\nnot a header\n   :empty "
              "name\n"
              "--zz\nnot a header\n folded on\n--zz\n :x\n\tfolded\n\nbody\n--zz\n:x\n--zz--\n")},
        {"same boundary nested",
         crlf("Content-Type: multipart/mixed; boundary=s\n\n--s\nContent-Type: multipart/alternative; "
              "boundary=s\n\n"
              "--s\nContent-Type: text/plain\n\nP\n--s--\n--s\nContent-Type: text/html\n\nH\n--s--\n")},
    };
    return v;
}

// Each table entry goes through both the lean Parse and ReferenceParse, and same_parse must find
// the two results equal.
TEST(MessageParserReference, NastyMessagesReadTheSameBothWays) {
    for (const Nasty& n : nasty_messages()) {
        SCOPED_TRACE(n.name);
        EXPECT_TRUE(test::same_parse(MessageParser::Parse(n.raw), MessageParser::ReferenceParse(n.raw)));
    }
}

TEST(MessageParserReference, SomeNastyMessagesHaveTheirKnownReading) {
    // A few of the table's readings spelt out, so that both ways cannot drift together.
    auto parse = [](const std::string& raw) { return MessageParser::Parse(raw); };
    // With no blank line after the headers, the text lines after them are not read as body, so
    // plain stays empty.
    EXPECT_EQ(parse(crlf("Subject: s\nFrom: a@x.test\nthis is body text\n")).plain, "");
    // A first line that is neither a header nor a mailbox separator makes the source no message,
    // so the Subject line after it is not read.
    EXPECT_EQ(parse(crlf("garbage line\nSubject: s\n\nbody\n")).subject, "");
    // A blank first line ends an empty header. Everything after it is body, kept byte for byte
    // with its CR LF line ends.
    EXPECT_EQ(parse(crlf("\nSubject: not a header\n\nbody\n")).plain,
              crlf("Subject: not a header\n\nbody\n"));
    // Soft line breaks (an = at a line end) join their lines. Each =E9, read as ISO-8859-1,
    // becomes the two UTF-8 bytes C3 A9.
    const auto quoted =
        parse(crlf("Content-Type: text/html; charset=iso-8859-1\nContent-Transfer-Encoding: "
                   "quoted-printable\n\n<p>long =\nline =E9t=E9</p>\n"));
    // As the body of a single part, the HTML keeps its final CR LF.
    EXPECT_EQ(quoted.html, "<p>long line \xc3\xa9t\xc3\xa9</p>\r\n");
    // Forty levels put the HTML part past the depth the parser walks, while the top-level text
    // part after the nest is still found.
    const auto deep = parse(crlf(nested(40, "Content-Type: text/html\n\nDEEP\n")));
    EXPECT_FALSE(deep.has_html);  // past the walked depth
    // The line end before --b0-- belongs to the boundary, so the text has none.
    EXPECT_EQ(deep.plain, "after the nest");
    // At 32 levels the innermost HTML part is still walked and becomes the HTML body, again
    // without the line end that goes to the boundary.
    EXPECT_EQ(parse(crlf(nested(32, "Content-Type: text/html\n\nDEEP\n"))).html, "DEEP");
    // Two adjacent encoded words on a folded line join with no blank between them, and the
    // underscore in the Q-encoded word stands for a space.
    const auto subject = parse(crlf("Subject: =?UTF-8?B?R3LDvMOf?=\n =?UTF-8?Q?e_und?=\n\nb\n")).subject;
    EXPECT_EQ(subject,
              "Gr\xc3\xbc\xc3\x9f"
              "e und");
}

TEST(MessageParserReference, LongHeaderGarbageDoesNotHideTheMessage) {
    // A header line with no colon longer than GMime's read buffer makes its reading depend on
    // where the buffer happens to end: the whole message is lost at the top, the next header in
    // a part. The lean reading skips such a line like any other line that is no header.
    const std::string garbage = "xx" + std::string(5000, 'y') + "\r\n";
    // The 5000-byte line with no colon sits between two headers, yet both headers and the body
    // still come out.
    const auto top = MessageParser::Parse("Subject: s\r\n" + garbage + "To: t@x.test\r\n\r\nbody\r\n");
    EXPECT_EQ(top.subject, "s");
    ASSERT_EQ(top.to.size(), 1U);
    EXPECT_EQ(top.plain, "body\r\n");
    // Inside a part the same line must not hide the Content-Type header after it, so the part is
    // still read as HTML.
    const auto in_part =
        MessageParser::Parse("Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\n" + garbage +
                             "Content-Type: text/html\r\n\r\n<b>x</b>\r\n--zz--\r\n");
    EXPECT_EQ(in_part.html, "<b>x</b>");
}

// Runs both readings over the whole fetched corpus. When the corpus has not been fetched, the test
// is skipped rather than failed.
TEST(MessageParserReference, EveryCorpusMessageReadsTheSameBothWays) {
    const std::vector<test::CorpusMessage> corpus = test::load_corpus_messages();
    if (corpus.empty()) GTEST_SKIP() << "the corpus is not fetched (scripts/fetch-corpus)";
    int differ = 0;
    for (const test::CorpusMessage& m : corpus) {
        const ::testing::AssertionResult same =
            test::same_parse(MessageParser::Parse(m.raw), MessageParser::ReferenceParse(m.raw));
        // Only the first ten differing messages are reported, each by group and name, so a broad
        // change does not flood the output.
        if (!same && ++differ <= 10) ADD_FAILURE() << m.group << "/" << m.name << same.message();
    }
    // differ counts every message that read differently, including those past the ten reported, so
    // any difference fails here.
    EXPECT_EQ(differ, 0) << "of " << corpus.size() << " messages";
}

}  // namespace
}  // namespace qf
