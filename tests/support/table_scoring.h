// A built-in phrase table run on a single message written for its test, filled in as the check
// fills it: what the table scored and logged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "mailcheck/message_texts.h"
#include "scoring/prepared_search.h"
#include "support/log_capture.h"

namespace qf::test {

struct TableOutcome {
    int32_t spam_index;
    bool purge;
    bool stopped;
    int16_t last_term_count;
    std::vector<std::string> log;

    bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }
};

// A message from a sender with the subject "Hello".
struct TableMessage {
    std::string text;    // the plain body
    std::string nohtml;  // the body without its HTML
    std::string header;
    std::string raw;  // the whole message
    int32_t start_index = 0;
    int32_t threshold = 1450;
};

// A message whose body (plain and HTML-free alike) is `body`, under `header`.
inline TableMessage plain_message(const std::string& body, const std::string& header = "Subject: Hello\r\n") {
    return {.text = body, .nohtml = body, .header = header, .raw = header + "\r\n" + body};
}

// Fills `in` into the message state of `m` and runs the table's check on it; `log` takes the lines
// the check writes.
inline TableOutcome run_table_check(Main& m, const LogCapture& log, const TableMessage& in,
                                    void (*check)(Main&)) {
    log.attach(m);
    auto& msg = m.message;
    msg.message_from = "Sender <sender@example.test>";
    msg.message_subject = "Hello";
    msg.message_text = in.text;
    msg.message_nohtml = in.nohtml;
    msg.message_header = in.header;
    msg.message_raw = in.raw;
    fill_search_text(m);
    msg.spam_index = in.start_index;
    m.settings.spam_threshold = in.threshold;
    log.clear();
    {
        const PreparedSearchScope scope(m);
        check(m);
    }
    return {msg.spam_index, msg.purge_flag, msg.stopped_filtering, msg.last_term_count, log.lines()};
}

}  // namespace qf::test
