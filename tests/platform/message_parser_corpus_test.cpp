// The parser on real mail: every message of the public SpamAssassin corpus (fetched by
// scripts/fetch-corpus into a cache outside the tree) parses, every getter answers, and a few
// messages whose structure was read by hand come out as they should.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/message_parser.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

std::string corpus_root() {
    if (const char* d = std::getenv("QUILLFEN_CORPUS_DIR"); d != nullptr && *d != '\0') return d;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string base = cache != nullptr && *cache != '\0' ? cache : std::string(home ? home : "") + "/.cache";
    return base + "/quillfen/spam-assassin-0.2.3";
}

// The corpus's raw files ("<group>/<number>.<md5>.txt") by their short name "<group>/<number>",
// as a POP3 server would hand them over: without the mbox separator line, with CR LF line ends.
std::map<std::string, std::string> load_raw_corpus() {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& group : fs::directory_iterator(corpus_root(), ec)) {
        if (!group.is_directory()) continue;
        for (const auto& f : fs::directory_iterator(group.path(), ec)) {
            if (f.path().extension() != ".txt") continue;
            std::string text = test::read_file(f.path().string());
            if (text.rfind("From ", 0) == 0) text.erase(0, text.find('\n') + 1);
            std::string raw;
            raw.reserve(text.size() + text.size() / 30);
            for (const char c : text) {
                if (c == '\n' && (raw.empty() || raw.back() != '\r')) raw += '\r';
                raw += c;
            }
            const std::string stem = f.path().stem().string();
            out[group.path().filename().string() + "/" + stem.substr(0, stem.find('.'))] = std::move(raw);
        }
    }
    return out;
}

class Corpus : public ::testing::Test {
protected:
    static void SetUpTestSuite() { messages_ = new std::map<std::string, std::string>(load_raw_corpus()); }
    static void TearDownTestSuite() {
        delete messages_;
        messages_ = nullptr;
    }
    static const std::map<std::string, std::string>& messages() { return *messages_; }

private:
    static std::map<std::string, std::string>* messages_;
};
std::map<std::string, std::string>* Corpus::messages_ = nullptr;

TEST_F(Corpus, EveryMessageParsesAndEveryGetterAnswers) {
    ASSERT_GE(messages().size(), 6000U) << "the corpus is missing from " << corpus_root()
                                        << "; run scripts/fetch-corpus";
    std::map<int, int> formats;
    int with_attachments = 0;
    int with_subject = 0;
    for (const auto& [name, raw] : messages()) {
        SCOPED_TRACE(name);
        MessageParser p;
        p.RawContent(raw);
        ASSERT_EQ(p.RawContent(), raw);
        const std::string header = p.GetHeader();
        ASSERT_EQ(raw.compare(0, header.size(), header), 0);
        if (!p.GetSubject().empty()) ++with_subject;
        p.GetFrom();
        p.GetFromAddress();
        p.GetReplyTo();
        const std::string body = p.GetBodyText();
        p.GetAltBody();
        const int16_t format = p.GetBodyFormat();
        ASSERT_TRUE(format >= 0 && format <= 2);
        ++formats[format];
        const int16_t attachments = p.GetAttachmentCount();
        ASSERT_GE(attachments, 0);
        if (attachments > 0) ++with_attachments;
        for (int16_t i = 1; i <= attachments; ++i) p.GetAttachmentName(i);
        for (int16_t i = 1; i <= p.GetRecipientCount(); ++i) p.GetRecipientAddr(i), p.GetRecipientName(i);
        for (int16_t i = 1; i <= p.GetCCCount(); ++i) p.GetCCAddr(i), p.GetCCName(i);
        MessageParser::HtmlToText(body);
    }
    // Broad shape of the corpus: mostly plain, many HTML, some of both, a few with attachments.
    EXPECT_GT(formats[0], 4000);
    EXPECT_GT(formats[1], 500);
    EXPECT_GT(formats[2], 100);
    EXPECT_GT(with_attachments, 100);
    EXPECT_GT(with_subject, 5900);
}

TEST_F(Corpus, HandPickedMessagesHaveTheirKnownShape) {
    struct Known {
        const char* name;
        int16_t format;
        std::vector<std::string> attachments;
        const char* subject_start;
    };
    const std::vector<Known> known = {
        {"easy-ham-1/00001", 0, {}, "Re: New Sequences Window"},           // plain text
        {"easy-ham-1/00014", 0, {""}, "Re: New Sequences Window"},         // signed: text + signature
        {"easy-ham-1/00062", 2, {}, "Tiny DNS Swap"},                      // text and HTML alternatives
        {"easy-ham-2/00947", 1, {}, "Not Surprised"},                      // HTML only
        {"spam-1/00219", 1, {"warezcds.html"}, "Customized Warez CDs"},    // HTML and an attachment
        {"easy-ham-1/01137", 0, {"exmh-patch", "", "signature.ng"}, "exmh and pgp"},  // signed, mixed
    };
    for (const Known& k : known) {
        SCOPED_TRACE(k.name);
        const auto it = messages().find(k.name);
        ASSERT_NE(it, messages().end());
        MessageParser p;
        p.RawContent(it->second);
        EXPECT_EQ(p.GetBodyFormat(), k.format);
        ASSERT_EQ(p.GetAttachmentCount(), static_cast<int16_t>(k.attachments.size()));
        for (size_t i = 0; i < k.attachments.size(); ++i) {
            EXPECT_EQ(p.GetAttachmentName(static_cast<int16_t>(i + 1)), k.attachments[i]);
        }
        EXPECT_EQ(p.GetSubject().rfind(k.subject_start, 0), 0U) << p.GetSubject();
        EXPECT_FALSE(p.GetBodyText().empty());
    }
}


// What the parser decodes from a message (subject, From, names and addresses, attachment names,
// bodies), as one short digest.
std::string decoded_digest(const MessageParser::Parsed& p) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    const auto add = [&h](const std::string& s) {
        h.addData(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
        h.addData(QByteArrayView("\0", 1));
    };
    add(p.subject);
    add(p.from);
    add(p.from_address);
    add(p.reply_to);
    for (const auto* list : {&p.to, &p.cc}) {
        add(std::to_string(list->size()));
        for (const MessageParser::Address& a : *list) add(a.name), add(a.addr);
    }
    add(std::to_string(p.attachments.size()));
    for (const std::string& a : p.attachments) add(a);
    add(p.html);
    add(p.plain);
    return h.result().toHex().left(16).toStdString();
}

// A message whose header holds something to decode: an encoded word, an encoded parameter or a
// byte outside ASCII.
bool has_encoded_header(const std::string& raw) {
    const size_t end = raw.find("\r\n\r\n");
    const std::string header = raw.substr(0, end);
    if (header.find("=?") != std::string::npos || header.find("*=") != std::string::npos) return true;
    return std::any_of(header.begin(), header.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The texts the parser decodes from real mail stay as they were when the digests beside this test
// were written (tests/platform/corpus_decoded_texts.txt): one line per message whose header has
// something to decode, and one digest over every message. QUILLFEN_WRITE_DECODED_TEXTS=FILE writes
// the digests of the parser as it is instead.
TEST_F(Corpus, DecodedTextsAreAsTheyWere) {
    ASSERT_GE(messages().size(), 6000U) << "the corpus is missing from " << corpus_root();
    std::ostringstream now;
    std::string all;
    for (const auto& [name, raw] : messages()) {
        const std::string digest = decoded_digest(MessageParser::Parse(raw));
        all += digest;
        if (has_encoded_header(raw)) now << name << ' ' << digest << '\n';
    }
    now << "all " << QCryptographicHash::hash(QByteArray::fromStdString(all), QCryptographicHash::Sha256)
                         .toHex()
                         .left(16)
                         .toStdString()
        << '\n';
    if (const char* out = std::getenv("QUILLFEN_WRITE_DECODED_TEXTS"); out != nullptr && *out != '\0') {
        test::write_file(out, now.str());
        GTEST_SKIP() << "digests written to " << out;
    }
    const std::string kept = test::read_file(QF_TEST_SOURCE_DIR "/platform/corpus_decoded_texts.txt");
    ASSERT_FALSE(kept.empty());
    // Line by line, so a difference names its message.
    std::istringstream a(kept), b(now.str());
    std::string want, got;
    int differing = 0;
    while (std::getline(a, want) && std::getline(b, got)) {
        if (want != got && ++differing <= 20) ADD_FAILURE() << "was: " << want << "\nnow: " << got;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(kept, now.str());
}

}  // namespace
}  // namespace qf
