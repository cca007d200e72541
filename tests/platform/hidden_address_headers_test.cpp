// The recovery's mailer keeps a message's address lists from GMime's reader: every address header's
// value goes to GMime as a token and comes back byte for byte in what is sent. Sent messages are the
// same as when GMime read the lists itself (every message of the corpus, and hand-made ones with
// address lines in bodies, prefaces, attached messages and odd line ends), and lists that make
// GMime's reader recurse once per group or read the rest of the text once per entry are sent intact
// in bounded stack.
#include "platform/hidden_address_headers.h"

#include <gtest/gtest.h>
#include <gmime/gmime.h>

#include <string>
#include <vector>

#include "platform/gmime_support.h"
#include "platform/message_parser.h"
#include "platform/smtp_mailer.h"
#include "support/corpus.h"
#include "support/small_stack.h"

namespace qf {
namespace {

constexpr const char* kMarker = "x7q2marker9k4w1z";

std::string repeated(const std::string& unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

std::string folded(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); i += 70) out += (i == 0 ? "" : "\r\n ") + value.substr(i, 70);
    return out;
}

// The message recovery sends for `raw`, with the address headers hidden from GMime or not; with
// `own_sender`, sent as the account's own address (the archived sender as Reply-To).
std::string recovered(const std::string& raw, bool hidden, bool own_sender = false) {
    MessageParser parser;
    parser.RawContent(raw);
    SmtpMailer mailer;
    mailer.set_address_headers_hidden(hidden);
    mailer.LoadMessage(parser);
    mailer.AddHeader("Quillfen", "recovered.abcdefghij0123456789abcd");
    mailer.BodyText(mailer.BodyText() + kMarker);
    mailer.TransferEncoding(kTransferQuotedPrintable);
    mailer.ClearRecipient();
    mailer.AddRecipient("", "me@home.test", kRecipientTo);
    if (own_sender) {
        mailer.FromAddr("me@home.test");
        mailer.From("me@home.test");
        mailer.ReplyTo(parser.GetFromAddress());
    }
    std::string error;
    std::string sent = mailer.ComposeMessage(error);
    return error.empty() ? sent : "error: " + error;
}

// `sent` with the boundaries GMime draws at random for a part of its own made the same.
std::string drawn_boundaries_fixed(std::string sent) {
    for (size_t p = sent.find("=-"); p != std::string::npos; p = sent.find("=-", p + 2)) {
        size_t q = p + 2;
        while (q < sent.size() && (g_ascii_isalnum(sent[q]) || sent[q] == '+' || sent[q] == '/')) ++q;
        if (q - p >= 18) sent.replace(p + 2, q - p - 2, 22, 'B');
    }
    return sent;
}

// Where two texts first differ, for a readable failure.
std::string first_difference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    const size_t from = i > 60 ? i - 60 : 0;
    return "at " + std::to_string(i) + ": [" + a.substr(from, 120) + "] vs [" + b.substr(from, 120) + "]";
}

bool has_date(const std::string& raw) {
    const std::string head = "\n" + raw.substr(0, raw.find("\r\n\r\n"));
    for (size_t p = head.find('\n'); p != std::string::npos; p = head.find('\n', p + 1))
        if (g_ascii_strncasecmp(head.c_str() + p + 1, "date", 4) == 0) return true;
    return false;
}

TEST(HiddenAddressHeaders, ValuesComeBackByteForByte) {
    static const char kSource[] =
        "From: A <a@x.test>\r\nto :b@x.test,\r\n\tc@x.test\r\nX-To: kept\r\nCC:\r\nBcc: d\0e\r\n"
        "Subject: s\r\n\r\nTo: in the body\nfrom: folded\n more\n\nend";
    const std::string with_nul(kSource, sizeof kSource - 1);
    HiddenAddressHeaders hidden(with_nul, {"added ~qf0-"});
    const std::string& text = hidden.source();
    EXPECT_EQ(hidden.values(), (std::vector<std::string>{" A <a@x.test>", "b@x.test,\r\n\tc@x.test", " d",
                                                         " in the body", " folded\n more"}));
    EXPECT_EQ(text.find("a@x.test"), std::string::npos) << text;
    EXPECT_NE(text.find("X-To: kept\r\nCC:\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("~qf1-0~"), std::string::npos) << text;  // "~qf0-" is taken
    EXPECT_EQ(hidden.restored(text), with_nul);
    // A token cut by its last character gives its value cut the same way.
    const std::string cut = text.substr(0, text.find("~qf1-1~") + 6);
    EXPECT_EQ(hidden.restored(cut), with_nul.substr(0, with_nul.find("c@x.test") + 7));
}

TEST(HiddenAddressHeaders, HandMadeMessagesAreSentAsWhenGMimeReadTheLists) {
    const std::vector<std::string> messages = {
        // Address lines in a quoted-printable body, in a base64 one, in a preface and an epilogue.
        "From: Shop <s@x.test>\r\nTo: me@home.test\r\nDate: Tue, 1 Dec 2026 10:00:00 +0100\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\nTo: preface\r\n--b\r\n"
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "From: Bob =3D <b@x.test>\r\nTo: Al=\r\n ice\r\ntext\r\n--b\r\n"
        "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\nVG86IGE=\r\n"
        "--b\r\nContent-Type: message/rfc822\r\n\r\nFrom: inner <i@x.test>\r\nCc: a, b\r\n\r\ninner body\r\n"
        "--b--\r\nCc: epilogue\r\n",
        // Line ends in LF alone before a boundary line in CR LF: a part ends a character early.
        "From: s@x.test\nDate: Tue, 1 Dec 2026 10:00:00 +0100\nContent-Type: multipart/alternative; boundary=b\n"
        "\n--b\nContent-Type: text/plain\n\nTo: last line\n--b\r\nContent-Type: text/html\n\n<p>x</p>\nCc: y\n"
        "--b--\n",
        // A NUL in an address header, odd names and folding.
        std::string("From: s@x.test\r\nDate: Tue, 1 Dec 2026 10:00:00 +0100\r\nSender: a\0b\r\nREPLY-TO : r@x.test\r\n"
                    "bcc:\r\n x@y\r\nTo: \r\n\r\nbody\r\n",
                    124),
        // Encoded words in the lists, and an unended one.
        "From: =?iso-8859-1?q?J=F6rg?= <j@x.test>\r\nTo: \"=?x?q?a\" <t@x.test>, =?big5?Q?g?= <u@x.test>\r\n"
        "Date: Tue, 1 Dec 2026 10:00:00 +0100\r\nSubject: =?x?q?\r\n\r\nbody =?x?q?\r\n",
    };
    for (const std::string& raw : messages) {
        SCOPED_TRACE(raw);
        for (const bool own : {false, true}) {
            const std::string sent = drawn_boundaries_fixed(recovered(raw, true, own));
            EXPECT_EQ(sent, drawn_boundaries_fixed(recovered(raw, false, own)));
            EXPECT_EQ(sent.find("~qf"), std::string::npos) << sent;
        }
    }
}

TEST(HiddenAddressHeaders, CorpusMessagesAreSentAsWhenGMimeReadTheLists) {
    const std::vector<test::CorpusMessage> corpus = test::load_corpus_messages();
    ASSERT_GE(corpus.size(), 6000U) << "the corpus is missing from " << test::corpus_dir();
    size_t compared = 0;
    for (size_t i = 0; i < corpus.size(); ++i) {
        const test::CorpusMessage& m = corpus[i];
        // A message without a date of its own is dated when it is composed.
        if (m.raw.size() >= 200000 || !has_date(m.raw)) continue;
        const bool own = i % 5 == 0;
        const std::string sent = drawn_boundaries_fixed(recovered(m.raw, true, own));
        const std::string unhidden = drawn_boundaries_fixed(recovered(m.raw, false, own));
        ASSERT_TRUE(sent == unhidden) << m.group << "/" << m.name << " " << first_difference(sent, unhidden);
        ++compared;
    }
    EXPECT_GE(compared, 5000U);
}

TEST(HiddenAddressHeaders, HostileListsAreSentIntactInBoundedStack) {
    const std::string groups = folded(repeated("a:", 50000));
    const std::string entries = folded(repeated("a,", 94000));
    for (const char* name : {"From", "Sender", "Reply-To", "To", "Cc", "Bcc"}) {
        for (const std::string* value : {&groups, &entries}) {
            const std::string header = std::string(name) + ": " + *value + "\r\n";
            const std::string raw = "Date: Tue, 1 Dec 2026 10:00:00 +0100\r\nSubject: s\r\n" + header +
                                    (std::string(name) == "From" ? "" : "From: s@x.test\r\n") + "\r\nbody\r\n";
            // What the mailer sets itself (To) or leaves out (Bcc) is not sent; every other list is.
            const bool kept = std::string(name) != "To" && std::string(name) != "Bcc";
            EXPECT_TRUE(test::in_small_stack([&] {
                HiddenAddressHeaders hidden(raw, {});
                if (hidden.source().size() > 200) return false;  // GMime is given tokens alone
                const std::string sent = recovered(raw, true);
                return (sent.find(header) != std::string::npos) == kept &&
                       sent.find("To: me@home.test\r\n") != std::string::npos;
            })) << header.substr(0, 40);
        }
    }
}

}  // namespace
}  // namespace qf
