// Cost of the subject and sender table, the image rules, the Received-line rules and the content
// heuristics on one message: a realistic newsletter, and hostile messages (a subject of 100 KB,
// 500 image tags, 1,000 Received lines and one Received line of 1 MB, a raw message of bytes
// beyond ASCII only). Log lines are off, as when nobody keeps them.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_program.h"
#include "core/program_state.h"
#include "mailcheck/message_texts.h"
#include "scoring/content_heuristics.h"
#include "scoring/image_rules.h"
#include "scoring/prepared_search.h"
#include "scoring/received_rules.h"
#include "scoring/subject_sender_rules.h"

namespace {

using namespace qf;

// An HTML newsletter of about 8 KB with its plain alternative, two images and a GIF attachment.
void load_newsletter(Main& m) {
    auto& msg = m.message;
    std::string words;
    const char* const kWords[] = {"offer ", "today ", "special ", "price ", "the ", "your ", "best ", "and "};
    // The index (i * 7 + i / 3) % 8 mixes the word order rather than cycling it: i = 0, 1, 2, 3
    // gives 0, 7, 6, 6. It stops once the text reaches 6,000 bytes.
    for (int i = 0; words.size() < 6000; ++i) words += kWords[(i * 7 + i / 3) % 8];
    std::string html = "<html><body><img src=\"http://example.test/top.gif\" width=600 height=90>";
    // Cuts the words into 300-byte paragraphs, about twenty of them.
    for (size_t i = 0; i < words.size(); i += 300) html += "<p>" + words.substr(i, 300) + "</p>\r\n";
    html += "<img src=\"http://example.test/t.php?u=7\"></body></html>";
    msg.message_from = "Best Deals <deals@example.test>";
    msg.message_subject = "Special offer: 50% off, today only!";
    msg.message_body = html;
    // The body, raw text, message text, no-HTML text and alternative body all come from the same
    // html and words, so every rule sees texts that agree.
    msg.raw_text = html;
    msg.message_text = make_message_text(html);
    msg.message_nohtml = finish_nohtml(words);
    msg.message_altbody = words;
    // Two Received lines: one from a named relay, and one whose reverse name is "unknown".
    msg.message_header =
        "Received: from relay.example.test (relay.example.test [192.0.2.7])\r\n\tby mx.home.test\r\n"
        "Received: from dsl-192-0-2-9.pool.isp.example (unknown [192.0.2.9])\r\n\tby relay\r\n"
        "Subject: Special offer: 50% off, today only!\r\n";
    // The raw message holds the header, the plain part, the HTML part and a base64 image/gif part,
    // so the attachment rules have an image to find.
    msg.message_raw = msg.message_header + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" +
                      words + "\r\n--b\r\n" + html +
                      "\r\n--b\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                      "R0lGODlhLAHIAIAAAAAAAP///ywAAAAAAQABAAACAkQBADs=\r\n--b--\r\n";
    msg.senderdomain = "example.test";
    // The user's domain differs from the sender's domain.
    m.account.user_domain = "home.test";
    // Called after every text above is set.
    fill_search_text(m);
}

// The prepared-search scope is built once, outside the timed loop. spam_index is reset to 0 before
// each call, so points do not pile up across iterations and every pass starts from the same score.
template <class Rule>
void run_rule(benchmark::State& state, Main& m, Rule&& rule) {
    const PreparedSearchScope scope(m);
    for (auto _ : state) {
        m.message.spam_index = 0;
        rule(m);
        benchmark::DoNotOptimize(m.message.spam_index);
    }
}

void BM_NewsletterSubjectAndSender(benchmark::State& state) {
    bench::ProgramState p;
    load_newsletter(p.m);
    run_rule(state, p.m, check_subject_and_sender);
}
BENCHMARK(BM_NewsletterSubjectAndSender)->Unit(benchmark::kMicrosecond);

void BM_NewsletterImages(benchmark::State& state) {
    bench::ProgramState p;
    load_newsletter(p.m);
    run_rule(state, p.m, [](Main& m) {
        score_inline_images(m);
        check_attached_images(m);
    });
}
BENCHMARK(BM_NewsletterImages)->Unit(benchmark::kMicrosecond);

void BM_NewsletterReceivedAndHeuristics(benchmark::State& state) {
    bench::ProgramState p;
    load_newsletter(p.m);
    run_rule(state, p.m, [](Main& m) {
        heavy_obfuscation_check(m);
        check_german_words(m);
        check_received_headers(m);
        lame_domain_check(m);
    });
}
BENCHMARK(BM_NewsletterReceivedAndHeuristics)->Unit(benchmark::kMicrosecond);

// Only the subject and sender are set, so the 102,400-byte subject is the one input that grows.
void BM_HostileSubject100KB(benchmark::State& state) {
    bench::ProgramState p;
    p.m.message.message_subject = std::string(100 * 1024, '!');
    p.m.message.message_from = "x@example.test";
    run_rule(state, p.m, check_subject_and_sender);
}
BENCHMARK(BM_HostileSubject100KB)->Unit(benchmark::kMicrosecond);

void BM_Hostile500ImageTags(benchmark::State& state) {
    bench::ProgramState p;
    std::string text;
    // Each tag keeps the =3D of undecoded quoted-printable in its width and height.
    for (int i = 0; i < 500; ++i) text += "<img src=\"a.gif?\" width=3D\"468\" height=3D\"60\"> ";
    p.m.message.message_text = text;
    run_rule(state, p.m, score_inline_images);
}
BENCHMARK(BM_Hostile500ImageTags)->Unit(benchmark::kMicrosecond);

void BM_HostileReceivedLines(benchmark::State& state) {
    bench::ProgramState p;
    std::string header;
    // Range 0 gives 1,000 short Received lines. Range 1 gives a single line of 1,048,576 'a' bytes
    // (1 << 20) with no line end.
    if (state.range(0) == 0) {
        for (int i = 0; i < 1000; ++i) header += "Received: from relay.example.test\r\n";
    } else {
        header = "Received: from " + std::string(1 << 20, 'a');
    }
    p.m.message.message_header = header;
    p.m.message.senderdomain = "example.test";
    run_rule(state, p.m, check_received_headers);
}
BENCHMARK(BM_HostileReceivedLines)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_HostileNonAsciiRaw(benchmark::State& state) {
    bench::ProgramState p;
    // The raw message is 199,999 bytes, one below the size the check stops examining. The body and
    // message text are its first 4,999 bytes.
    const std::string junk(199999, '\xE9');
    p.m.message.message_raw = junk;
    p.m.message.message_body = junk.substr(0, 4999);
    p.m.message.message_text = p.m.message.message_body;
    run_rule(state, p.m, [](Main& m) {
        heavy_obfuscation_check(m);
        check_german_words(m);
        check_attached_images(m);
    });
}
BENCHMARK(BM_HostileNonAsciiRaw)->Unit(benchmark::kMicrosecond);

}  // namespace
