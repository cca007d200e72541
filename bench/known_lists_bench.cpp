// Cost of the user's lists on one message, with lists as large as a user keeps them: 5,000 known
// senders, 1,000 known bad senders and 500 known phrases (250 good, 250 bad). The lists are read
// once per check; per message the rules run as the chain calls them (the sender and the
// recipients through the known senders, both phrase lists, the known bad senders twice). Their
// phrases are searched in the same scan of the search text as the mitigating phrases, which every
// filtered message runs first. Also the reading of the lists, once per check.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bench_program.h"
#include "core/numbered_lists.h"
#include "core/program_state.h"
#include "mailcheck/message_texts.h"
#include "platform/services.h"
#include "platform/settings_store.h"
#include "scoring/known_lists.h"
#include "scoring/mitigating_phrases.h"
#include "scoring/prepared_search.h"
#include "support/temp_dir.h"

namespace {

using namespace qf;

using bench::NullClock;
using bench::NullPump;
using bench::NullRandom;

struct Env {
    NullClock clock;
    NullPump pump;
    NullRandom random;
    Services services{clock, pump, random};
    Main m{services};
};

std::string word(std::mt19937& rng) {
    static const char* const common[] = {"the",   "and",  "you",  "your",  "for",    "with",   "this",
                                         "that",  "our",  "are",  "now",   "from",   "all",    "more",
                                         "click", "here", "free", "offer", "order",  "today",  "price",
                                         "best",  "new",  "save", "only",  "online", "please", "email"};
    if (rng() % 3 != 0) return common[rng() % std::size(common)];
    std::string w;
    for (int k = 3 + static_cast<int>(rng() % 6); k > 0; --k) w += static_cast<char>('a' + rng() % 26);
    return w;
}

std::string rare_word(std::mt19937& rng) {
    std::string w;
    for (int k = 4 + static_cast<int>(rng() % 5); k > 0; --k) w += static_cast<char>('a' + rng() % 26);
    return w;
}

// Senders are addresses and domains; phrases are what users add: a word of their own (a name, a
// product) alone or with an everyday word, so that a few of them are found in a message.
std::vector<std::string> entries(const char* kind, size_t n, std::mt19937& rng) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
        if (std::string_view(kind) == "sender")
            out.push_back(i % 4 == 0 ? rare_word(rng) + ".test"
                                     : rare_word(rng) + "@" + rare_word(rng) + ".test");
        else if (i % 25 == 0)
            out.push_back(word(rng) + " " + word(rng));  // everyday words: found now and then
        else
            out.push_back(i % 2 ? word(rng) + " " + rare_word(rng) : rare_word(rng) + " " + rare_word(rng));
    }
    return out;
}

struct Lists {
    test::TempDir dir;
    SettingsStore store{dir.file("settings.ini")};
    Lists() {
        std::mt19937 rng(7);
        write_numbered_list(store, NumberedList::known_senders, entries("sender", 5000, rng));
        write_numbered_list(store, NumberedList::known_bad_senders, entries("sender", 1000, rng));
        write_numbered_list(store, NumberedList::known_good_phrases, entries("phrase", 250, rng));
        write_numbered_list(store, NumberedList::known_bad_phrases, entries("phrase", 250, rng));
    }
};

Lists& lists() {
    static Lists l;
    return l;
}

// An HTML newsletter of about 8 KB with its plain alternative: a search text of about 30 KB, a
// header of a dozen lines and a dozen recipients.
std::string load_message(Main& m) {
    std::mt19937 rng(42);
    auto& msg = m.message;
    std::string words;
    while (words.size() < 6000) words += word(rng) + ((rng() % 15 == 0) ? ". " : " ");
    std::string html = "<html><body><table><tr><td><font face=Arial size=2>";
    for (size_t i = 0; i < words.size(); i += 300) html += "<p>" + words.substr(i, 300) + "</p>\r\n";
    html += "</td></tr></table></body></html>";
    msg.message_from = "Best Deals <deals@shop.example.test>";
    msg.message_subject = "Special offer for you today";
    msg.message_body = html;
    msg.raw_text = html;
    msg.message_text = make_message_text(html);
    msg.message_nohtml = finish_nohtml(words);
    msg.message_altbody = words;
    msg.message_header.clear();
    for (int i = 0; i < 6; ++i)
        msg.message_header += "Received: from relay" + std::to_string(i) + ".example.test (relay" +
                              std::to_string(i) + ".example.test [192.0.2." + std::to_string(i) +
                              "]) by mx.example.test with ESMTP id abc" + std::to_string(i) + "\r\n";
    msg.message_header +=
        "From: Best Deals <deals@shop.example.test>\r\nTo: me@home.test\r\nSubject: Special offer for you "
        "today\r\nMessage-ID: <1234@shop.example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/"
        "alternative; boundary=\"b1\"\r\n";
    msg.message_raw = msg.message_header + "\r\n" + words + "\r\n" + html;
    fill_search_text(m);
    m.account.users_email = "me@home.test";
    std::string recipients;
    for (int i = 0; i < 12; ++i)
        recipients += "someone" + std::to_string(i) + "@home.testSomeone " + std::to_string(i);
    return recipients;
}

void run_list_rules(Main& m, const std::string& from_address, const std::string& recipient_text) {
    benchmark::DoNotOptimize(search_known_senders(m, from_address, true));
    benchmark::DoNotOptimize(search_known_senders(m, recipient_text, false));
    search_knowngood_phrases(m);
    search_knownbad_phrases(m);
    check_knownbad_senders(m, from_address);
    check_knownbad_senders(m, m.message.message_from);
}

constexpr const char* kFrom = "deals@shop.example.test";
constexpr const char* kTitle = "Quillfen Spam Report 7Kq2";

// One message after the other, as the chain scores them: the prepared search text is made for
// each (the chain's cost, measured alone below), then the mitigating phrases and, with
// `with_lists`, the list rules run. The lists are read before, as the check reads them once.
// What the lists cost a message: BM_MitigatingAndListRules less BM_MitigatingWithoutLists.
void mitigating_then_lists(benchmark::State& state, bool big_lists, bool with_lists) {
    Env e;
    e.m.info.report_title = kTitle;
    e.m.settings.kill_backscatter = state.range(0) != 0;
    if (big_lists) e.m.store = &lists().store;
    const std::string recipients = load_message(e.m);
    const KnownListsScope known(e.m);
    for (auto _ : state) {
        e.m.message.spam_index = 0;
        const PreparedSearchScope prepared(e.m);
        check_mitigating_phrases(e.m);
        if (with_lists) run_list_rules(e.m, kFrom, recipients);
    }
    state.counters["search_text_bytes"] = static_cast<double>(e.m.message.search_text.size());
    state.SetItemsProcessed(state.iterations());
}

void BM_PreparedSearchText(benchmark::State& state) {
    Env e;
    load_message(e.m);
    for (auto _ : state) {
        const PreparedSearchScope prepared(e.m);
        benchmark::DoNotOptimize(e.m.message.prepared_search.get());
    }
}
BENCHMARK(BM_PreparedSearchText)->Unit(benchmark::kMicrosecond);

void BM_MitigatingWithoutLists(benchmark::State& state) { mitigating_then_lists(state, false, true); }
BENCHMARK(BM_MitigatingWithoutLists)->Arg(0)->Arg(1)->ArgName("bounce")->Unit(benchmark::kMicrosecond);

void BM_MitigatingAndListRules(benchmark::State& state) { mitigating_then_lists(state, true, true); }
BENCHMARK(BM_MitigatingAndListRules)->Arg(0)->Arg(1)->ArgName("bounce")->Unit(benchmark::kMicrosecond);

// The list rules on their own: here they pay the scan of the search text that the mitigating
// phrases would otherwise have paid.
void BM_ListRulesAlone(benchmark::State& state) {
    Env e;
    e.m.info.report_title = kTitle;
    e.m.store = &lists().store;
    const std::string recipients = load_message(e.m);
    const KnownListsScope known(e.m);
    for (auto _ : state) {
        e.m.message.spam_index = 0;
        const PreparedSearchScope prepared(e.m);
        run_list_rules(e.m, kFrom, recipients);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListRulesAlone)->Unit(benchmark::kMicrosecond);

// Reading and preparing the lists: once per check.
void BM_ReadListsOncePerCheck(benchmark::State& state) {
    Env e;
    e.m.store = &lists().store;
    for (auto _ : state) benchmark::DoNotOptimize(KnownLists::read(e.m.store, kTitle));
}
BENCHMARK(BM_ReadListsOncePerCheck)->Unit(benchmark::kMillisecond);

}  // namespace
