// The URL check as the scoring chain runs it on real mail, with its look-ups answered by a DNS
// server and a whois relay on loopback: the check's part of the log must stay exactly as recorded
// in golden/ (set QUILLFEN_WRITE_GOLDEN=1 to record it again after a deliberate change).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <string>
#include <vector>

#include "mailcheck/scoring_chain.h"
#include "platform/resolver.h"
#include "platform/whois_socket.h"
#include "scoring/live_main.h"
#include "scoring/whois_lookup.h"
#include "support/corpus.h"
#include "support/peers.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// One corpus message, as received (CR LF line ends), by its group and number.
std::string corpus_message(const std::string& group, const std::string& number) {
    const QDir dir(QString::fromStdString(test::corpus_dir() + "/" + group));
    const QStringList names = dir.entryList({QString::fromStdString(number + ".*.json")}, QDir::Files);
    if (names.isEmpty()) return {};
    QFile f(dir.filePath(names.front()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    std::string text = QJsonDocument::fromJson(f.readAll()).object().value("text").toString().toStdString();
    if (text.rfind("From ", 0) == 0) text.erase(0, text.find('\n') + 1);
    std::string raw;
    for (const char c : text) {
        if (c == '\n') raw += '\r';
        raw += c;
    }
    return raw;
}

std::string bare_address(const std::string& from) {
    const size_t open = from.find('<');
    const size_t close = from.find('>', open);
    if (open == std::string::npos || close == std::string::npos) return from;
    return from.substr(open + 1, close - open - 1);
}

// The lines of the URL check: from its first line up to the chain's line after it.
std::string url_check_part(const std::vector<std::string>& lines) {
    std::string out;
    bool inside = false;
    for (const std::string& l : lines) {
        if (l == "Doing URL check...") inside = true;
        if (l.starts_with("Elapsed After URL Check: ")) break;
        if (inside) out += l + "\n";
    }
    return out;
}

class UrlChainTest : public ::testing::Test {
  protected:
    UrlChainTest()
        : dns_({.zones = {"adclick.ws", "timesonline.co.uk", "firemail.de"},
                .hosts = {{"www.adclick.ws", "117.191.255.255"}, {"www.timesonline.co.uk", "192.0.2.10"}}}),
          whois_(
              {.records = {{"adclick.ws", "Domain Name: ADCLICK.WS\nRegistrar: xinnet.com\nCountry: China\n"},
                           {"timesonline.co.uk",
                            "Domain name:\n    timesonline.co.uk\nRegistrar:\n    A Registrar\n"},
                           {"firemail.de", "Domain: firemail.de\nStatus: connect\n"}}}),
          resolver_(dns_.server(), 1000, 1) {}

    void expect_golden(const std::string& group, const std::string& number) {
        SCOPED_TRACE(group + "/" + number);
        const std::string raw = corpus_message(group, number);
        ASSERT_FALSE(raw.empty()) << "corpus missing in " << test::corpus_dir()
                                  << ": run scripts/fetch-corpus (scripts/test does)";
        test::LiveMain live;
        Main& m = live.m;
        m.resolver = &resolver_;
        m.us_or_aus = 1;
        m.settings.lookup_urls = true;
        m.settings.use_whois = true;
        // Far above what the other rules add: the whole URL check runs, whatever they score.
        m.settings.spam_threshold = 1000000;
        m.account.users_email = "zzzz@spamassassin.taint.org";
        m.info.report_title = "Quillfen Spam Report 7Kq2";
        whois_session(m).winsock1 = std::make_shared<WhoisSocket>(WhoisRelay{"127.0.0.1", whois_.port()});
        ScoringContext ctx;
        ctx.message_bodyformat = test::fill_from_raw(m, raw);
        ctx.from_address = bare_address(m.message.message_from);
        live.log.clear();
        run_scoring_chain(m, ctx);
        const std::string got = url_check_part(live.log.lines());

        const std::string golden =
            std::string(QF_TEST_SOURCE_DIR) + "/scoring/golden/url_check_" + group + "_" + number + ".log";
        if (const char* write = std::getenv("QUILLFEN_WRITE_GOLDEN"); write != nullptr && write[0] == '1') {
            test::write_file(golden, got);
            return;
        }
        EXPECT_EQ(got, test::read_file(golden));
    }

    test::DnsPeer dns_;
    test::WhoisPeer whois_;
    Resolver resolver_;
};

// A "www." address whose host is in a purge network and whose whois record names China.
TEST_F(UrlChainTest, WwwAddressInAPurgeNetwork) { expect_golden("spam-1", "00002"); }

// An address literal: no name to look up, a whois name made of its last three parts.
TEST_F(UrlChainTest, AddressLiteral) { expect_golden("spam-1", "00004"); }

// No address in the body: the sender's domain stands in.
TEST_F(UrlChainTest, SendersDomainStandsIn) { expect_golden("spam-1", "00006"); }

// A ".co.uk" host: one period less, and the whois name keeps all three labels.
TEST_F(UrlChainTest, CountryCodeSecondLevelDomain) { expect_golden("easy-ham-1", "00032"); }

}  // namespace
}  // namespace qf
