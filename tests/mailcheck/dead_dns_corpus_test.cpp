// Ordinary mail of the public corpus scored by the whole chain as a check scores it, with the rules
// that ask DNS switched on and a DNS server that gives no answer (nothing listens on its port, so
// every question fails at once). What the DNS never said must cost nothing: every message scores as
// it does when every name is answered with a harmless address, and no line charges a host or a
// relay address for an answer that never came.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "mailcheck/examine_message.h"
#include "mailcheck/scoring_chain.h"
#include "platform/message_parser.h"
#include "platform/resolver.h"
#include "support/corpus.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

struct Scored {
    std::string name;
    int32_t score = 0;
    bool spam = false;
    std::vector<std::string> dns_charges;  // lines that charge a DNS answer
};

// Scores every message with the settings `setup` gives, over the shared defaults of a check.
std::vector<Scored> score_all(const std::vector<test::CorpusMessage>& messages,
                              const std::function<void(Main&)>& setup) {
    test::TempDir folder;  // no data.bin: an empty class-C list
    MessageParser parser;
    std::vector<Scored> out;
    for (const test::CorpusMessage& c : messages) {
        test::TestMain t;
        Main& m = t.m;
        m.info.program_folder = folder.path();
        m.info.report_title = "Quillfen Spam Report 7Kq2";
        m.settings.filter_setting = "normal";
        m.account.users_email = "zzzz@spamassassin.taint.org";
        m.us_or_aus = 1;
        setup(m);
        test::LogCapture log{m};
        parser.RawContent(std::string(c.raw));
        score_parsed_message(m, parser, nullptr,
                             [](Main& mm, ScoringContext& ctx) { run_scoring_chain(mm, ctx); });
        Scored s{c.name, m.message.spam_index, m.message.spam_index >= m.settings.spam_threshold, {}};
        const std::vector<std::string> lines = log.lines();
        const bool no_host_name =
            std::find(lines.begin(), lines.end(), "not a host name - not looked up") != lines.end();
        for (const std::string& l : lines) {
            const bool unresolved = l.starts_with("couldn't find IP for domain") && !no_host_name;
            if (unresolved || l.starts_with("SMTP BlackList: ") || l.starts_with("SMTP Clean: "))
                s.dns_charges.push_back(l);
        }
        out.push_back(std::move(s));
    }
    return out;
}

// With the rules that ask DNS on, a DNS server that never answers must leave every score where a
// DNS server would leave it that answered every name with a harmless address (in no listed network,
// not on the blacklist): the look-ups that failed add nothing, and nothing else changes.
TEST(DeadDnsCorpusTest, OrdinaryMailIsNotMarkedSpamForWhatTheDnsNeverSaid) {
    const std::vector<test::CorpusMessage> ham = test::load_corpus_messages("easy-ham-2");
    ASSERT_GT(ham.size(), 1000u) << "corpus missing in " << test::corpus_dir()
                                 << ": run scripts/fetch-corpus (scripts/test does)";
    const auto dns_rules_on = [](Resolver& resolver) {
        return [&resolver](Main& m) {
            m.resolver = &resolver;
            m.settings.lookup_urls = true;
            m.settings.use_blacklist = true;
            m.settings.blacklist_server = "bl.example.test";
        };
    };

    test::DnsPeer harmless({.extra_lines = {"address=/#/192.0.2.1"}});
    Resolver answering(harmless.server(), 1000, 1);
    const std::vector<Scored> answered = score_all(ham, dns_rules_on(answering));

    Resolver dead(test::closed_dns_server(), 200, 1);
    const std::vector<Scored> unanswered = score_all(ham, dns_rules_on(dead));

    ASSERT_EQ(answered.size(), unanswered.size());
    int spam_answered = 0, spam_unanswered = 0;
    std::vector<std::string> differing;  // the first few, for the failure message
    size_t differing_count = 0;
    for (size_t i = 0; i < unanswered.size(); ++i) {
        spam_answered += answered[i].spam;
        spam_unanswered += unanswered[i].spam;
        if (unanswered[i].score == answered[i].score && unanswered[i].dns_charges.empty()) continue;
        if (++differing_count > 10) continue;
        std::string what = unanswered[i].name + ": " + std::to_string(answered[i].score) + " answered, " +
                           std::to_string(unanswered[i].score) + " unanswered";
        for (const std::string& l : unanswered[i].dns_charges) what += "; " + l;
        differing.push_back(std::move(what));
    }
    EXPECT_EQ(differing_count, 0u) << "first ones:\n" << testing::PrintToString(differing);
    // Shown for comparison only.
    std::cout << "ordinary mail marked spam of " << ham.size() << ": " << spam_answered
              << " with the DNS rules on and every name answered, " << spam_unanswered
              << " with them on and no answer\n";
    EXPECT_EQ(spam_unanswered, spam_answered);
}

}  // namespace
}  // namespace qf
