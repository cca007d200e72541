// Parsing a message just under the size the check still examines, and turning its HTML into text.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/message_parser.h"

namespace {

// Builds a multipart/alternative message with a short plain part and an HTML part. The HTML part
// repeats one paragraph until it reaches at least 190,000 bytes, so the whole message stays just
// below 200,000 bytes.
std::string big_html_message() {
    std::string html;
    while (html.size() < 190000) {
        html += "<p style=\"color:#123456\">Buy <b>now</b> &amp; save &#36;50 <a href=\"http://x.test/\">here</a>"
                "<!-- filler --></p><br>\r\n";
    }
    return "From: a@example.test\r\nSubject: offer\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nBuy now\r\n--b\r\nContent-Type: text/html\r\n\r\n" +
           html + "\r\n--b--\r\n";
}

// A new parser in each iteration, so every pass times RawContent on the whole message plus both
// reads. Throughput counts the raw message's bytes per iteration.
void BM_ParseAndReadBodies(benchmark::State& state) {
    const std::string raw = big_html_message();
    for (auto _ : state) {
        qf::MessageParser p;
        p.RawContent(raw);
        benchmark::DoNotOptimize(p.GetBodyText());
        benchmark::DoNotOptimize(p.GetAttachmentCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_ParseAndReadBodies);

// Parsing happens once, outside the loop, so only HtmlToText on the returned body text is timed.
// Throughput counts that text's size, not the raw message.
void BM_HtmlToText(benchmark::State& state) {
    qf::MessageParser p;
    p.RawContent(big_html_message());
    const std::string html = p.GetBodyText();
    for (auto _ : state) benchmark::DoNotOptimize(qf::MessageParser::HtmlToText(html));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlToText);

}  // namespace
