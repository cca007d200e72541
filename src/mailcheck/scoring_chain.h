// The scoring chain of one examined message: the fixed sequence of rules, some under conditions,
// that add their points to `spam_index`. It runs on the current message state once the message
// has been fetched and its texts filled (message_raw .. search_text, see message_texts.h), with
// `spam_index`, `purge_flag` and `check_start_time` already set by the check.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scoring/recipient_rules.h"

namespace qf {

struct Main;

// The tray icon switch of the check (checking / idle picture).
class CheckingIconView {
  public:
    virtual ~CheckingIconView() = default;
    virtual void icon_on() = 0;
    virtual void icon_off() = 0;
};

// What the chain needs besides the current message state: values the parser returned when the
// message was filled, and what the chain leaves for its caller.
struct ScoringContext {
    int16_t message_bodyformat = 0;                  // 1 HTML only, 2 multi-part, 0 otherwise
    std::string from_address;                        // the sender's bare address
    std::string reply_to;                            // the Reply-To address
    std::optional<int16_t> parser_attachment_count;  // empty when the parser could not count
    std::vector<std::string> attachment_names;       // as far as the parser could name them
    std::vector<Recipient> to_recipients;
    std::vector<Recipient> cc_recipients;
    CheckingIconView* icon = nullptr;  // may be null (no tray)
    // True once the check was asked to stop; the waits of the look-ups end early then. Empty: never.
    std::function<bool()> cancelled;

    // Left by the chain.
    std::string recipient_text;  // every To address and name, then every CC one, run together
    bool is_report = false;      // the message is the program's own spam report
    bool filtered = false;       // false when a short-cut ended the chain
};

// Runs the chain. ScoreOverflow raised by a rule outside the error-skipping steps leaves it.
void run_scoring_chain(Main& m, ScoringContext& ctx);

}  // namespace qf
