// Scores message files with the program's chain, as the check scores a fetched message: the
// program's message parser splits it, the message state is filled as the check fills it, and the
// chain runs with every table, the crash trace on and the debug log off, as a user in the
// English-speaking region runs it. The network rules are off (no DNS blacklist, no URL look-ups).
// A message of 200,000 bytes or more is not examined, as in the check, and counts as clean.
//
//   score_files [--threshold N] FILE...      (or the file names one a line on standard input)
//
// Each file holds one message; an mbox "From " line at its start is dropped and LF line ends
// become CR LF, as a POP3 server hands the message over. Prints one line per file:
//   <points> TAB <spam|ham> TAB <microseconds> TAB <file>
// and on standard error the count, the spam count and the messages per second of the scoring
// alone (reading the files left out).
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_program.h"
#include "mailcheck/examine_message.h"
#include "mailcheck/scoring_chain.h"
#include "platform/message_parser.h"

namespace {

constexpr size_t kNotExaminedFrom = 200000;

// The message as a server hands it over: without the mbox separator line, with CR LF line ends.
std::string as_received(const std::string& text) {
    std::string body = text;
    if (body.rfind("From ", 0) == 0) {
        const size_t eol = body.find('\n');
        body.erase(0, eol == std::string::npos ? body.size() : eol + 1);
    }
    std::string raw;
    raw.reserve(body.size() + body.size() / 30);
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) raw += '\r';
        raw += body[i];
    }
    return raw;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int32_t threshold = 1450;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threshold" && i + 1 < argc) {
            threshold = std::atoi(argv[++i]);
        } else if (a == "--help" || a == "-h") {
            std::cout << "usage: score_files [--threshold N] FILE...  (or file names on standard input)\n";
            return 0;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty())
        for (std::string line; std::getline(std::cin, line);)
            if (!line.empty()) files.push_back(line);

    qf::bench::SpamFolder folder;
    if (folder.path.empty()) {
        std::cerr << "no temporary folder\n";
        return 1;
    }
    qf::bench::ProgramState program;
    qf::Main& m = program.m;
    qf::bench::trace_on_as_run(m, folder.path);
    m.settings.use_blacklist = false;
    m.settings.lookup_urls = false;
    m.settings.spam_threshold = threshold;
    m.us_or_aus = 1;
    qf::MessageParser parser;
    const qf::Scorer chain = [](qf::Main& mm, qf::ScoringContext& ctx) { qf::run_scoring_chain(mm, ctx); };

    double total_us = 0;
    size_t spam = 0, scored = 0;
    std::ostringstream out;
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::cerr << "cannot read " << path << "\n";
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        const std::string raw = as_received(text.str());
        const auto t0 = std::chrono::steady_clock::now();
        int32_t points = 0;
        if (raw.size() < kNotExaminedFrom) {
            qf::start_message_state(m);
            try {
                parser.RawContent(raw);
                qf::score_parsed_message(m, parser, nullptr, chain);
            } catch (const std::exception& e) {
                std::cerr << path << ": " << e.what() << "\n";
            }
            points = m.message.spam_index;
        }
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        total_us += us;
        ++scored;
        const bool is_spam = points >= threshold;
        spam += is_spam;
        out << points << '\t' << (is_spam ? "spam" : "ham") << '\t' << static_cast<long long>(us) << '\t'
            << path << '\n';
    }
    std::cout << out.str();
    std::fprintf(stderr, "scored %zu, spam %zu, %.1f messages/s\n", scored, spam,
                 total_us > 0 ? static_cast<double>(scored) / (total_us / 1e6) : 0.0);
    return 0;
}
