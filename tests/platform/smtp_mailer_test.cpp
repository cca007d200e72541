// The SMTP mailer against a real SMTP server (aiosmtpd on loopback): what arrives, byte for byte
// where it matters, the envelope, TLS and AUTH, the server's reply in the error text, and bounded
// failures against scripted servers that hang, drop or echo.
#include "platform/smtp_mailer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/encoded_words.h"
#include "platform/message_parser.h"
#include "platform/resolver.h"
#include "support/charset_calls.h"
#include "support/peers.h"
#include "support/sample_mail.h"
#include "support/scripted_tcp_server.h"

namespace qf {
namespace {

using test::ends_with;
using test::header_block;
using test::kAttachmentBlock;
using test::only_crlf;
using test::ScriptedTcpServer;
using test::SmtpPeer;
using test::spam_message;
using test::trim_end;
using SteadyClock = std::chrono::steady_clock;

// Appended to bodies by the tests and then looked for at the end of what the parser reads back, so
// where it turns up shows where the mailer put the added text.
constexpr const char* kMarker = "x7q2marker9k4w1z";

// Builds a mailer aimed at the loopback address and the given port, with the helper's limits from
// test_limits(10). An empty ca is passed on as an empty CA file. A test that needs tighter bounds
// replaces the limits after this returns, as the hang test does with test_limits(1).
std::unique_ptr<SmtpMailer> mailer_to(uint16_t port, const std::string& ca = {}) {
    auto mailer = std::make_unique<SmtpMailer>();
    mailer->ServerAddr("127.0.0.1");
    mailer->ServerPort(std::to_string(port));
    mailer->set_ca_file(ca);
    mailer->set_limits(test::test_limits(10));
    return mailer;
}

// A mailer set up as recovery sets it up: the archived message, one recipient, the two marks.
std::unique_ptr<SmtpMailer> recovery_mailer(uint16_t port, MessageParser& parser,
                                            const std::string& ca = {}) {
    // The caller's parser is filled and kept alive by the caller, because later checks read it
    // again, such as the From address used as Reply-To.
    auto mailer = mailer_to(port, ca);
    parser.RawContent(spam_message());
    mailer->LoadMessage(parser);
    // This header is the recovery mark that the first test looks for, whole and on a line of its
    // own, in the sent header block.
    mailer->AddHeader("Quillfen", "recovered.abcdefghij0123456789abcd");
    // Reading BodyText back and appending kMarker extends the loaded body instead of replacing it.
    mailer->BodyText(mailer->BodyText() + kMarker);
    mailer->TransferEncoding(kTransferQuotedPrintable);
    mailer->ClearRecipient();
    mailer->AddRecipient("", "me@home.test", kRecipientTo);
    return mailer;
}

// The archived message goes through the parser into the mailer, over SMTP to the peer, and is
// parsed again. Both the raw received bytes and the decoded parts are checked.
TEST(SmtpMailerTest, RecoveredMessageArrivesMarkedWithAttachmentsUnchangedOnlyAtTheOwnAddress) {
    SmtpPeer peer;
    MessageParser parser;
    auto mailer = recovery_mailer(peer.port(), parser);
    ASSERT_EQ(mailer->SendMail(), 0) << mailer->GetLastErrDescription();

    // The peer keeps one entry per message it accepted, so a size of one means a single
    // transaction reached DATA.
    const auto received = peer.received();
    ASSERT_EQ(received.size(), 1u);
    const auto& got = received[0];
    EXPECT_EQ(got.mail_from, "spam@spam.test") << "the sender stays the archived message's";
    EXPECT_EQ(got.rcpt_to, std::vector<std::string>{"me@home.test"}) << "never the spam's To, Cc or Bcc";
    // only_crlf requires every line end in the data to be CR LF; a lone LF or CR would fail the
    // test.
    EXPECT_TRUE(only_crlf(got.data));

    const std::string head = header_block(got.data);
    // The search string starts with CR LF, so it only matches the field at the start of a line,
    // not text inside another header.
    EXPECT_NE(head.find("\r\nQuillfen: recovered.abcdefghij0123456789abcd\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nTo: me@home.test\r\n"), std::string::npos) << head;
    // Bcc must be gone in both forms: neither the field name nor the hidden address may appear in
    // the header block.
    EXPECT_EQ(head.find("Bcc:"), std::string::npos) << head;
    EXPECT_EQ(head.find("hidden@victims.test"), std::string::npos);
    for (const char* kept :
         {"From: \"Spam Sender\" <spam@spam.test>\r\n", "Subject: Cheap =?utf-8?q?w=C3=A4tches?=\r\n",
          "Message-ID: <abc@spam.test>\r\n", "Cc: cc@victims.test\r\n"}) {
        EXPECT_NE(head.find(kept), std::string::npos) << kept << " in\n" << head;
    }

    // The attachment block is searched for byte for byte in the raw data. Re-encoding or
    // re-wrapping the attachment fails this check even if it still decodes to the same bytes.
    EXPECT_NE(got.data.find(kAttachmentBlock), std::string::npos) << "the attachment changed:\n" << got.data;

    MessageParser back;
    back.RawContent(got.data);
    // trim_end drops the line end added after the last line, so the marker must be the final text
    // of both the plain and the HTML part.
    EXPECT_TRUE(ends_with(trim_end(back.GetAltBody()), kMarker)) << back.GetAltBody();
    EXPECT_TRUE(ends_with(trim_end(back.GetBodyText()), kMarker)) << back.GetBodyText();
    // The line starting with a dot must come through the SMTP dot-stuffing and unstuffing with its
    // single dot.
    EXPECT_NE(back.GetAltBody().find("Buy now, cheap wätches.\r\n.a line starting with a dot"),
              std::string::npos)
        << back.GetAltBody();
    EXPECT_NE(back.GetBodyText().find("<p>Buy now</p>"), std::string::npos);
    EXPECT_EQ(back.GetAttachmentCount(), 1);
    EXPECT_EQ(back.GetSubject(), "Cheap wätches");
}

// Sending as the own address replaces the From header and the envelope sender, while Reply-To
// carries the archived sender's address.
TEST(SmtpMailerTest, SendingAsTheOwnAddressKeepsTheOriginalSenderAsReplyTo) {
    SmtpPeer peer;
    MessageParser parser;
    auto mailer = recovery_mailer(peer.port(), parser);
    mailer->FromAddr("me@home.test");
    mailer->From("me@home.test");
    mailer->ReplyTo(parser.GetFromAddress());
    ASSERT_EQ(mailer->SendMail(), 0) << mailer->GetLastErrDescription();
    const auto got = peer.received().at(0);
    EXPECT_EQ(got.mail_from, "me@home.test");
    MessageParser back;
    back.RawContent(got.data);
    EXPECT_EQ(back.GetFromAddress(), "me@home.test");
    EXPECT_EQ(back.GetReplyTo(), "spam@spam.test");
    // The display name goes as well, because From is set to the bare own address.
    EXPECT_EQ(header_block(got.data).find("Spam Sender"), std::string::npos);
}

// The envelope sender is set apart from the From header: delivery failures go to it, while the
// message itself keeps the sender it came with.
TEST(SmtpMailerTest, AnEnvelopeSenderLeavesTheFromHeaderAsItIs) {
    SmtpPeer peer;
    MessageParser parser;
    auto mailer = recovery_mailer(peer.port(), parser);
    // EnvelopeSender sets only MAIL FROM; the From header loaded from the archive stays.
    mailer->EnvelopeSender("me@home.test");
    ASSERT_EQ(mailer->SendMail(), 0) << mailer->GetLastErrDescription();
    // The same mailer is reused for the second send, and the envelope sender set before it still
    // applies.
    mailer->FromAddr("other@home.test");  // a From header of its own does not move the envelope
    ASSERT_EQ(mailer->SendMail(), 0) << mailer->GetLastErrDescription();
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].mail_from, "me@home.test");
    EXPECT_NE(header_block(got[0].data).find("From: \"Spam Sender\" <spam@spam.test>\r\n"), std::string::npos)
        << header_block(got[0].data);
    EXPECT_EQ(got[1].mail_from, "me@home.test");
    MessageParser back;
    back.RawContent(got[1].data);
    EXPECT_EQ(back.GetFromAddress(), "other@home.test");

    // An address that could smuggle a command is refused here too.
    mailer->EnvelopeSender("me@home.test>\r\nRCPT TO:<x@y.test");
    // The address with CR LF is refused. The unchanged count below shows that no third message
    // reached the peer.
    EXPECT_NE(mailer->SendMail(), 0);
    EXPECT_EQ(peer.received().size(), 2u);
}

// The loaded message has an attachment but no text part. After the marker is appended, the sent
// message gets a text part that holds just the marker.
TEST(SmtpMailerTest, MessageWithoutTextPartGetsTheMarkerInAPartOfItsOwn) {
    SmtpPeer peer;
    MessageParser parser;
    parser.RawContent(std::string("From: a@spam.test\r\nSubject: only a file\r\nMIME-Version: 1.0\r\n") +
                      kAttachmentBlock);
    auto mailer = mailer_to(peer.port());
    mailer->LoadMessage(parser);
    mailer->BodyText(mailer->BodyText() + kMarker);
    mailer->AddRecipient("", "me@home.test", kRecipientTo);
    ASSERT_EQ(mailer->SendMail(), 0) << mailer->GetLastErrDescription();
    MessageParser back;
    back.RawContent(peer.received().at(0).data);
    // After trimming, the alternative body is the marker exactly, so no text from elsewhere got
    // into the new part.
    EXPECT_EQ(trim_end(back.GetAltBody()), kMarker);
    EXPECT_EQ(back.GetAttachmentCount(), 1);
    // A run of base64 text that has to reach the peer unchanged, showing the attachment was not
    // re-encoded.
    EXPECT_NE(peer.received().at(0).data.find("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"),
              std::string::npos);
}

// The mailer reads a recovered message through GMime, which decodes every header as it reads it;
// starts of encoded words without an end are hidden from it for that (they would make it search
// the header to its end once for each), and come back as they stood, as does every header.
TEST(SmtpMailerTest, ARecoveredMessagesHeadersAreSentAsTheyStood) {
    std::string unended;
    // Forty encoded-word starts without a closing "?=", for example " =?x?q?0 =?x?q?1" up to 39.
    for (int i = 0; i < 40; ++i) unended += " =?x?q?" + std::to_string(i);
    // These fields mix ended and unended encoded words, unknown set names and an RFC 2231
    // parameter. Subject and Content-Type are checked byte for byte below; To is only put into the
    // message.
    const std::vector<std::string> kept = {
        "Subject: =?x?q?a =?y?q?b =?iso-8859-2?Q?=B1?= =?koi8-r?Q?c?= =?x?q?d" + unended + "\r\n",
        "To: \"=?x?q?e =?euc-jp?Q?ab?= =?x?q?f\" <t@x.test>, =?big5?Q?g?= <u=?v@x.test>\r\n",
        "Content-Type: text/plain; x*=shift_jis''%41; y=\"=?a?q?\"\r\n",
    };
    MessageParser parser;
    // The body holds an unended start too, which must come back unchanged after the marker is
    // appended.
    parser.RawContent("From: s@x.test\r\n" + kept[0] + kept[1] + kept[2] + "\r\nbody =?x?q?\r\n");
    SmtpMailer mailer;
    mailer.LoadMessage(parser);
    mailer.AddHeader("Quillfen", "recovered.abcdefghij0123456789abcd");
    mailer.BodyText(mailer.BodyText() + kMarker);
    // The display name has a tilde and braces; the check below requires it to appear as given.
    mailer.AddRecipient("Me ~ {Home}", "me@home.test", kRecipientTo);
    std::string error;
    // ComposeMessage builds the message text without connecting and reports a problem through
    // error. These tests treat an empty error as success.
    const std::string sent = mailer.ComposeMessage(error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_NE(sent.find(kept[0]), std::string::npos) << sent;
    EXPECT_NE(sent.find(kept[2]), std::string::npos) << sent;
    EXPECT_NE(sent.find("Me ~ {Home}"), std::string::npos) << sent;
    MessageParser back;
    back.RawContent(sent);
    // Both parses must decode the Subject the same way, so the bytes sent are read as the archived
    // ones were.
    EXPECT_EQ(back.GetSubject(), parser.GetSubject());
    // The marker follows the body's own unended start directly, with only the original line end
    // between them.
    EXPECT_NE(back.GetBodyText().find(std::string("body =?x?q?\r\n") + kMarker), std::string::npos)
        << back.GetBodyText();
}

// A body line that reads as an address header is hidden from GMime as well; when the body is
// extended, the line is put back into it before the starts of encoded words disarmed in the whole
// message are: the character that disarmed them is none of the line's.
TEST(SmtpMailerTest, AnAddressLineOfAnExtendedBodyIsSentAsItStood) {
    std::string unended;
    // Forty unended starts in the body; they are disarmed across the whole message and must be
    // restored.
    for (int i = 0; i < 40; ++i) unended += " =?x?q?" + std::to_string(i);
    MessageParser parser;
    // The body line "To: a^b{c}@x.test" reads like an address header, and its characters include
    // braces and a caret.
    parser.RawContent("From: s@x.test\r\nTo: me@home.test\r\nSubject: x\r\n\r\nbody" + unended +
                      "\r\nTo: a^b{c}@x.test\r\nend\r\n");
    SmtpMailer mailer;
    mailer.LoadMessage(parser);
    mailer.BodyText(mailer.BodyText() + kMarker);
    mailer.AddRecipient("", "me@home.test", kRecipientTo);
    std::string error;
    const std::string sent = mailer.ComposeMessage(error);
    ASSERT_TRUE(error.empty()) << error;
    // The line comes back unchanged and the marker follows "end" and its line end directly.
    EXPECT_NE(sent.find("\r\nTo: a^b{c}@x.test\r\nend\r\n" + std::string(kMarker)), std::string::npos)
        << sent;
    // The unended starts are back as they stood, so undoing their disarming did not touch the
    // restored address line.
    EXPECT_NE(sent.find("body" + unended + "\r\n"), std::string::npos) << sent;
}

// GMime reads every header of a recovered message but its address lists (hidden from it) as the
// mailer loads it, the Subject here: it converts only from the sets the message's budget holds
// loaded (names no converter knows take no room there, however many come first), looks up no name
// beyond the budget, and every header is sent as it stood.
TEST(SmtpMailerTest, ARecoveredMessagesSetsStayLoadedAndItsHeadersAreSentAsTheyStood) {
    std::string unknown;
    // 310 encoded words naming sets that no converter knows, each followed by a folded line break
    // ("\r\n ") so they form continuation lines.
    for (int i = 0; i < 310; ++i) unknown += "=?x-unknown-set-" + std::to_string(i) + "?Q?ab?=\r\n ";
    std::string cjk;
    // 100 rounds of four CJK sets make 400 words, yet only four distinct set names.
    for (int i = 0; i < 100; ++i)
        for (const char* set : {"shift_jis", "euc-jp", "gb2312", "big5"})
            cjk += std::string("=?") + set + "?Q?ab?=\r\n ";
    std::string spellings;
    // 300 set names, each a known name with a numbered suffix, so each name is new, from 0 up to
    // 299.
    for (int i = 0; i < 300; ++i) spellings += "=?iso-8859-1x-recovered-" + std::to_string(i) + "?Q?ab?= ";
    const struct {
        const char* name;
        std::vector<std::string> kept;  // header fields sent as they stood
        // Only a crafted case gets the bounds on loads and lookups checked below.
        bool crafted;
    } cases[] = {
        {"ordinary",
         {"From: =?iso-8859-1?Q?J=F6rg?= <j@x.test>\r\n", "Subject: =?utf-8?B?w6Rw?= =?koi8-r?Q?=C1?= x\r\n",
          "Content-Type: text/plain; charset=iso-8859-1\r\n"},
         false},
        {"names no converter knows before four sets",
         {"From: " + unknown + cjk + "<s@x.test>\r\n", "Subject: " + unknown + cjk + spellings + "\r\n",
          "Content-Type: text/plain; x*=x-unknown-name''%41; y=\"=?x-unknown-word?Q?a?=\"\r\n"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The raw message is Message-ID and To, then each kept field in order, then a blank line
        // and the body.
        std::string raw = "Message-ID: <r@x.test>\r\nTo: me@home.test\r\n";
        for (const std::string& field : c.kept) raw += field;
        raw += "\r\nbody\r\n";
        MessageParser parser;
        parser.RawContent(raw);
        SmtpMailer mailer;
        mailer.LoadMessage(parser);
        mailer.AddHeader("Quillfen", "recovered.abcdefghij0123456789abcd");
        mailer.BodyText(mailer.BodyText() + kMarker);
        mailer.TransferEncoding(kTransferQuotedPrintable);
        mailer.AddRecipient("", "me@home.test", kRecipientTo);
        // Records the charset calls for the bounds checked below.
        test::CharsetCalls calls;
        std::string error;
        const std::string sent = mailer.ComposeMessage(error);
        ASSERT_TRUE(error.empty()) << error;
        for (const std::string& field : c.kept) EXPECT_NE(sent.find(field), std::string::npos) << field;
        EXPECT_NE(sent.find(std::string("body\r\n") + kMarker), std::string::npos) << sent;
        // However many distinct names the message holds (over 600 in the crafted case), at most
        // twice kMaxLookups new names may be looked up.
        EXPECT_LE(calls.new_names().size(), 2 * CharsetBudget::kMaxLookups);
        if (c.crafted) {
            // Each set's code is loaded once, not once per word (or twice where the C library's
            // set of that name is another than GMime's: GMime reads gb2312 as GBK).
            EXPECT_GT(calls.opens(), 100);
            EXPECT_LE(calls.loads(), 8);
            // Neither the first nor the last unknown name, nor the names inside the parameter, may
            // be looked up at all.
            for (const char* name :
                 {"x-unknown-set-0", "x-unknown-set-309", "x-unknown-name", "x-unknown-word"})
                EXPECT_FALSE(calls.looked_up(name)) << name;
            EXPECT_FALSE(calls.looked_up("iso-8859-1x-recovered-299"));
        }
    }
}

// Each of the four format and encoding pairs is sent once. Afterwards the raw headers are checked
// and the message is parsed back and compared with what was set.
TEST(SmtpMailerTest, OwnMessagesRoundTripThroughTheParserForEveryFormatAndEncoding) {
    SmtpPeer peer;
    const std::string title = "Quillfen Spam Report 7Kq2xZ";
    // The body mixes HTML tags, accented letters, an en dash, a percent sign and a check mark, so
    // both transfer encodings have bytes to escape.
    const std::string body = "<b>" + title + "</b> Grüße, naïve café – 100% ✓ " + kMarker;
    struct Case {
        int16_t format;
        int16_t encoding;
        const char* transfer_header;
    };
    const Case cases[] = {
        {kBodyFormatPlain, kTransferQuotedPrintable, "quoted-printable"},
        {kBodyFormatPlain, kTransferBase64, "base64"},
        {kBodyFormatHtml, kTransferQuotedPrintable, "quoted-printable"},
        {kBodyFormatHtml, kTransferBase64, "base64"},
    };
    for (const Case& c : cases) {
        auto mailer = mailer_to(peer.port());
        mailer->From("me@home.test");
        mailer->FromAddr("me@home.test");
        mailer->Subject(title);
        // Name and value are lower case; the check below requires them to be sent with their case
        // unchanged.
        mailer->AddHeader("quillfen", "quillfen spam report 7kq2xz");
        mailer->BodyFormat(c.format);
        mailer->TransferEncoding(c.encoding);
        mailer->BodyText(body);
        // BodyText reads back exactly what was set, before any transfer encoding is applied.
        EXPECT_EQ(mailer->BodyText(), body);
        mailer->AddRecipient("", "me@home.test", kRecipientTo);
        ASSERT_EQ(mailer->SendMail(), 0) << mailer->GetLastErrDescription();
    }
    const auto received = peer.received();
    // One message arrives per case, in the order sent, so received[i] belongs to cases[i].
    ASSERT_EQ(received.size(), std::size(cases));
    for (size_t i = 0; i < received.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.transfer_header + std::string(c.format == kBodyFormatHtml ? " html" : " plain"));
        const std::string& data = received[i].data;
        const std::string head = header_block(data);
        EXPECT_NE(head.find("Content-Transfer-Encoding: " + std::string(c.transfer_header)),
                  std::string::npos);
        EXPECT_NE(head.find(c.format == kBodyFormatHtml ? "text/html" : "text/plain"), std::string::npos);
        EXPECT_NE(head.find("\r\nquillfen: quillfen spam report 7kq2xz\r\n"), std::string::npos) << head;
        // Date may be the first header (matched at position 0) or a later one after a CR LF.
        EXPECT_TRUE(head.rfind("Date: ", 0) == 0 || head.find("\r\nDate: ") != std::string::npos) << head;
        EXPECT_NE(head.find("\r\nMessage-Id: <"), std::string::npos) << head;
        MessageParser back;
        back.RawContent(data);
        EXPECT_EQ(back.GetSubject(), title);
        EXPECT_EQ(back.GetFromAddress(), "me@home.test");
        // The line end that closes the message's last line is the only addition.
        EXPECT_EQ(trim_end(back.GetBodyText()), body);
        // The parser reports 1 for an HTML body and 0 for a plain one.
        EXPECT_EQ(back.GetBodyFormat(), c.format == kBodyFormatHtml ? 1 : 0);
        EXPECT_EQ(back.GetRecipientAddr(1), "me@home.test");
    }
}

TEST(SmtpMailerTest, LineEndsBecomeCrLfAndDotLinesSurvive) {
    SmtpPeer peer;
    auto mailer = mailer_to(peer.port());
    mailer->FromAddr("me@home.test");
    mailer->Subject("lines");
    // Line ends here are LF, LF CR, lone CR and CR LF. "\n\r" becomes one CR LF, not two, as the
    // expected text shows. The dot lines arrive as set, so the stuffing used on the wire is
    // undone, and "last" gets a closing CR LF.
    mailer->BodyText("first\n.dot line\n\rthird\rfourth\r\n..two dots\r\n.\r\nlast");
    mailer->AddRecipient("", "me@home.test", kRecipientTo);
    ASSERT_EQ(mailer->SendMail(), 0) << mailer->GetLastErrDescription();
    const std::string data = peer.received().at(0).data;
    EXPECT_TRUE(only_crlf(data));
    // The body is everything after the first blank line, the end of the header block.
    EXPECT_EQ(data.substr(data.find("\r\n\r\n") + 4),
              "first\r\n.dot line\r\nthird\r\nfourth\r\n..two dots\r\n.\r\nlast\r\n");
}

TEST(SmtpMailerTest, ImplicitTlsWithTheTrustedCaAndAuthPlainOrLogin) {
    const test::TestCa ca;
    // The second round excludes PLAIN on the server, so the mailer has to log on with LOGIN.
    for (const bool login_only : {false, true}) {
        SCOPED_TRACE(login_only ? "LOGIN" : "PLAIN");
        test::SmtpOptions options{.users = {{"alice", "s3cret pass"}}, .ca = &ca, .implicit_tls = true};
        if (login_only) options.auth_mechanisms_excluded = {"PLAIN"};
        SmtpPeer peer(options);
        auto mailer = mailer_to(peer.port(), ca.cert_path());
        // The peer expects TLS from its first byte (implicit_tls), which these two calls set up
        // the mailer for.
        mailer->SSL_init();
        mailer->SSL_starttls(0);
        mailer->UserName("alice");
        mailer->Password("s3cret pass");
        mailer->FromAddr("me@home.test");
        mailer->BodyText("over TLS");
        mailer->AddRecipient("", "me@home.test", kRecipientTo);
        // On failure the peer's log is printed beside the mailer's error.
        ASSERT_EQ(mailer->SendMail(), 0) << mailer->GetLastErrDescription() << "\n" << peer.log();
        ASSERT_EQ(peer.received().size(), 1u);
        // auth_user shows which user the server authenticated the accepted message under.
        EXPECT_EQ(peer.received()[0].auth_user, "alice");
    }
}

// Each kind of bad certificate must stop the send, name a certificate in the error and leave the
// peer with nothing received.
TEST(SmtpMailerTest, UntrustedCertificatesAreRefusedWithTheReason) {
    const test::TestCa ca;
    for (const test::CertKind kind :
         {test::CertKind::SelfSigned, test::CertKind::WrongHost, test::CertKind::Expired}) {
        SmtpPeer peer({.cert = kind, .ca = &ca, .implicit_tls = true});
        auto mailer = mailer_to(peer.port(), ca.cert_path());
        mailer->SSL_init();
        mailer->FromAddr("me@home.test");
        mailer->BodyText("must not go");
        mailer->AddRecipient("", "me@home.test", kRecipientTo);
        EXPECT_NE(mailer->SendMail(), 0);
        EXPECT_NE(mailer->GetLastErrDescription().find("certificate"), std::string::npos)
            << static_cast<int>(kind) << ": " << mailer->GetLastErrDescription();
        EXPECT_TRUE(peer.received().empty());
    }
}

TEST(SmtpMailerTest, AuthenticationOutcomesAndNoAuthWithoutUserName) {
    // auth_without_tls lets this peer take AUTH over an unencrypted connection.
    SmtpPeer peer({.users = {{"alice", "right-pass"}}, .auth_without_tls = true});
    // Each attempt uses a fresh mailer and returns both the result and the error text.
    const auto send = [&](const std::string& user, const std::string& password) {
        auto mailer = mailer_to(peer.port());
        mailer->UserName(user);
        mailer->Password(password);
        mailer->FromAddr("me@home.test");
        mailer->BodyText("auth");
        mailer->AddRecipient("", "me@home.test", kRecipientTo);
        const int32_t result = mailer->SendMail();
        return std::pair{result, mailer->GetLastErrDescription()};
    };
    EXPECT_EQ(send("alice", "right-pass").first, 0);
    ASSERT_EQ(peer.received().size(), 1u);
    EXPECT_EQ(peer.received()[0].auth_user, "alice");

    const auto [wrong, wrong_text] = send("alice", "wrong-pass");
    EXPECT_NE(wrong, 0);
    // The server's 535 code is in the error text, but the password that was tried is not.
    EXPECT_NE(wrong_text.find(" 535 "), std::string::npos) << wrong_text;
    EXPECT_EQ(wrong_text.find("wrong-pass"), std::string::npos);

    // No user name: no AUTH at all, so this server refuses the mail itself.
    const auto [anonymous, anonymous_text] = send("", "right-pass");
    EXPECT_NE(anonymous, 0);
    // Without AUTH the server answers 530 to the mail itself, and the count below stays at the
    // first message.
    EXPECT_NE(anonymous_text.find(" 530 "), std::string::npos) << anonymous_text;
    EXPECT_EQ(peer.received().size(), 1u);
}

TEST(SmtpMailerTest, RefusedSenderGivesTheServersReplyAndTheOwnAddressGoesThrough) {
    SmtpPeer peer({.refused_senders = {"spam@spam.test"}});
    MessageParser parser;
    auto mailer = recovery_mailer(peer.port(), parser);
    EXPECT_NE(mailer->SendMail(), 0);
    const std::string error = mailer->GetLastErrDescription();
    // Both the reply code and the server's own words are carried into the error text.
    EXPECT_NE(error.find(" 553 "), std::string::npos) << error;
    EXPECT_NE(error.find("Sender address rejected: not owned by user"), std::string::npos) << error;
    EXPECT_TRUE(peer.received().empty());

    // The retry reuses the failed mailer with the own address.
    mailer->FromAddr("me@home.test");
    mailer->From("me@home.test");
    EXPECT_EQ(mailer->SendMail(), 0) << mailer->GetLastErrDescription();
    // Every MAIL FROM is recorded, refused ones included, in order.
    EXPECT_EQ(peer.mail_from_attempts(), (std::vector<std::string>{"spam@spam.test", "me@home.test"}));
    EXPECT_EQ(peer.received().size(), 1u);
}

TEST(SmtpMailerTest, AddressesThatCouldCarryCommandsAreRefusedBeforeConnecting) {
    // The server greets and then hangs. A connection would be counted, and the check at the end
    // requires none.
    ScriptedTcpServer server({ScriptedTcpServer::send("220 hi\r\n"), ScriptedTcpServer::hang()});
    const struct {
        const char* sender;
        const char* recipient;
    } cases[] = {
        {"evil@spam.test>\r\nRCPT TO:<victim@x.test", "me@home.test"},
        {"evil@spam.test", "me@home.test>\r\nRCPT TO:<victim@x.test"},
        {"two words@spam.test", "me@home.test"},
        {"a@spam.test", ""},
    };
    for (const auto& c : cases) {
        auto mailer = mailer_to(server.port());
        mailer->FromAddr(c.sender);
        mailer->BodyText("x");
        mailer->AddRecipient("", c.recipient, kRecipientTo);
        EXPECT_NE(mailer->SendMail(), 0) << c.sender;
        EXPECT_FALSE(mailer->GetLastErrDescription().empty());
        // Each error text is one line, with no newline in it.
        EXPECT_EQ(mailer->GetLastErrDescription().find('\n'), std::string::npos);
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST(SmtpMailerTest, UnusableServerSettingsGiveReadableTexts) {
    // The server is created and destroyed inside the block to get a port that nothing listens on
    // afterwards.
    uint16_t closed_port = 0;
    {
        ScriptedTcpServer gone({ScriptedTcpServer::close()});
        closed_port = gone.port();
    }
    // "onnect" matches the error whether it starts with a capital or not. Port 0, 70000 and text
    // all fail the 1 to 65535 range.
    const struct {
        std::string host;
        std::string port;
        const char* says;
    } cases[] = {
        {"127.0.0.1", std::to_string(closed_port), "onnect"},
        {"", "25", "No SMTP server"},
        {"bad host!", "25", "not a valid host name"},
        {"127.0.0.1", "0", "not a number from 1 to 65535"},
        {"127.0.0.1", "70000", "not a number from 1 to 65535"},
        {"127.0.0.1", "abc", "not a number from 1 to 65535"},
    };
    for (const auto& c : cases) {
        // The port passed here is replaced by each case's host and port.
        auto mailer = mailer_to(0);
        mailer->ServerAddr(c.host);
        mailer->ServerPort(c.port);
        mailer->FromAddr("me@home.test");
        mailer->BodyText("x");
        mailer->AddRecipient("", "me@home.test", kRecipientTo);
        EXPECT_NE(mailer->SendMail(), 0) << c.host << ":" << c.port;
        EXPECT_NE(mailer->GetLastErrDescription().find(c.says), std::string::npos)
            << c.host << ":" << c.port << " -> " << mailer->GetLastErrDescription();
    }
}

TEST(SmtpMailerTest, ServersThatStopAnsweringFailWithinTheLimits) {
    using S = ScriptedTcpServer;
    // test_limits(1) is tighter than the helper's default of 10, so the hangs below fail quickly.
    const SmtpLimits limits = test::test_limits(1);
    // Silent from the start; silent after MAIL FROM; gone in the middle of the message.
    ScriptedTcpServer silent({S::hang()});
    // after_mail greets, answers one command, reads the next line and then goes silent.
    ScriptedTcpServer after_mail({S::send("220 hi\r\n"), S::reply("250 ok\r\n"), S::read_line(), S::hang()});
    // mid_data answers four commands, accepts DATA with 354, reads one line and closes.
    ScriptedTcpServer mid_data({S::send("220 hi\r\n"), S::reply("250 ok\r\n"), S::reply("250 ok\r\n"),
                                S::reply("250 ok\r\n"), S::reply("354 go on\r\n"), S::read_line(),
                                S::close()});
    for (ScriptedTcpServer* server : {&silent, &after_mail, &mid_data}) {
        auto mailer = mailer_to(server->port());
        mailer->set_limits(limits);
        mailer->FromAddr("me@home.test");
        // A 200000-byte body makes sure mid_data closes while the body is still being sent.
        mailer->BodyText(std::string(200000, 'x'));
        mailer->AddRecipient("", "me@home.test", kRecipientTo);
        const auto start = SteadyClock::now();
        EXPECT_NE(mailer->SendMail(), 0);
        // Each failure must come back in under six seconds.
        EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(6));
        EXPECT_FALSE(mailer->GetLastErrDescription().empty());
    }
    EXPECT_EQ(mid_data.connections(), 1) << "a dropped send is not tried again";
}

TEST(SmtpMailerTest, ThePasswordNeverReachesTheErrorText) {
    const std::string user = "alice";
    const std::string password = "Pa55-w0rd!";
    const std::string plain_b64 = "AGFsaWNlAFBhNTUtdzByZCE=";  // "\0alice\0Pa55-w0rd!"
    const std::string pass_b64 = "UGE1NS13MHJkIQ==";           // "Pa55-w0rd!"
    using S = ScriptedTcpServer;
    // A server that answers the log-on by echoing the credentials back.
    ScriptedTcpServer server(
        {S::send("220 hi\r\n"), S::reply("250-hi\r\n250 AUTH PLAIN\r\n"), S::reply("334 \r\n"),
         S::reply("535 5.7.8 no: " + plain_b64 + " " + pass_b64 + " " + password + "\r\n")});
    // The 535 reply repeats the credentials in three forms: the PLAIN token, the base64 password
    // and the bare password.
    auto mailer = mailer_to(server.port());
    mailer->UserName(user);
    mailer->Password(password);
    mailer->FromAddr("me@home.test");
    mailer->BodyText("x");
    mailer->AddRecipient("", "me@home.test", kRecipientTo);
    EXPECT_NE(mailer->SendMail(), 0);
    const std::string error = mailer->GetLastErrDescription();
    EXPECT_NE(error.find(" 535 "), std::string::npos) << error;
    // The reply code is kept, but none of the three forms of the secret may be in the error.
    for (const std::string& secret : {password, plain_b64, pass_b64})
        EXPECT_EQ(error.find(secret), std::string::npos) << error;
}

TEST(SmtpMailerTest, MailServerOfADomainIsItsLowestPreferenceExchanger) {
    // Three MX records for example.test come out of preference order. nomx.test has only an
    // address record.
    test::DnsPeer dns{{.zones = {"example.test", "nomx.test"},
                       .hosts = {{"www.nomx.test", "192.0.2.7"}},
                       .mx = {{"example.test", "mx20.example.test", 20},
                              {"example.test", "mx5.example.test", 5},
                              {"example.test", "mx10.example.test", 10}}}};
    // This resolver asks the test DNS peer; the mailer uses it when no server is named in the
    // call.
    const Resolver resolver(dns.server(), 1000, 1);
    SmtpMailer mailer;
    mailer.set_resolver(&resolver);
    const struct {
        const char* address;
        const char* server;
    } cases[] = {
        {"user@example.test", "mx5.example.test"},
        {"  First Last <user@EXAMPLE.test> ", ""},  // "test>" is no domain
        {"user@example.test ", "mx5.example.test"},
        {"a@b@example.test", "mx5.example.test"},
        {"user@nomx.test", ""},
        {"user@missing.nomx.test", ""},
        {"no-at-sign.example.test", ""},
        {"user@", ""},
        {"user@bad domain.test", ""},
    };
    // Preference 5 wins over 10 and 20, so mx5 is chosen whatever order the records come in.
    for (const auto& c : cases) EXPECT_EQ(mailer.GetEmailServer(c.address, ""), c.server) << c.address;
    // A server named in the call is asked instead.
    SmtpMailer own;
    // A DNS server named in the call is used by a mailer that has no resolver set.
    EXPECT_EQ(own.GetEmailServer("user@example.test", dns.server()), "mx5.example.test");

    // A server that never answers gives an empty result within three seconds.
    test::BlackHoleDns hole;
    const Resolver silent(hole.server(), 300, 1);
    mailer.set_resolver(&silent);
    const auto start = SteadyClock::now();
    EXPECT_EQ(mailer.GetEmailServer("user@example.test"), "");
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(3));
}

// A domain without a mail server and a DNS server that gives no answer both leave no server, but
// only the second is reported as a failure to ask.
TEST(SmtpMailerTest, NoMailServerIsToldApartFromNoAnswer) {
    // One zone with a single MX, asked about known, unknown and outside domains.
    test::DnsPeer dns{{.zones = {"example.test"}, .mx = {{"example.test", "mx.example.test", 10}}}};
    test::UnansweringDns failing;
    // The error names the domain asked about, as the case for elsewhere.org shows.
    const std::string no_answer = "The DNS server gave no answer for the mail server of example.test.";
    const struct {
        const char* what;
        std::string server;
        const char* address;
        const char* found;
        std::string error;
    } cases[] = {
        {"a mail server", dns.server(), "user@example.test", "mx.example.test", ""},
        {"no such domain", dns.server(), "user@gone.example.test", "", ""},
        {"no mail exchanger", dns.server(), "user@mx.example.test", "", ""},
        {"refused: outside the server's zones", dns.server(), "user@elsewhere.org", "",
         "The DNS server gave no answer for the mail server of elsewhere.org."},
        {"server failure", failing.servfail().server(), "user@example.test", "", no_answer},
        {"refused", failing.refused().server(), "user@example.test", "", no_answer},
        {"a server that never answers", failing.hole().server(), "user@example.test", "", no_answer},
        {"no server on the port", failing.closed(), "user@example.test", "", no_answer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh resolver and mailer for each case, so no error text carries over between cases.
        const Resolver resolver(c.server, 200, 1);
        SmtpMailer mailer;
        mailer.set_resolver(&resolver);
        EXPECT_EQ(mailer.GetEmailServer(c.address), c.found);
        // A domain that has no mail server leaves the error empty; only a failed or missing answer
        // gives text.
        EXPECT_EQ(mailer.GetLastErrDescription(), c.error);
    }
}

}  // namespace
}  // namespace qf
