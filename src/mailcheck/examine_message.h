// The examination of one new message: it is fetched from the server (only its header when the
// whole message does not come, and the score then starts at -800), the check's own parser splits
// it, the current message state is filled from it, and the scoring chain scores it.
#pragma once

#include <cstdint>
#include <functional>

#include "mailcheck/scoring_chain.h"

namespace qf {

struct Main;
class MessageParser;

// Scores a message whose state is filled: the scoring chain, or a test's own scorer.
using Scorer = std::function<void(Main&, ScoringContext&)>;

enum class FetchResult {
    whole,         // the whole message was fetched and scored
    header_only,   // only the header (or nothing) came; scored from that, never to be deleted
    session_lost,  // the session ended during the fetch: nothing was scored, nothing may be recorded
};

// Resets what the current message state holds of the last message, before a new one is examined,
// and starts the message's clock.
void start_message_state(Main& m);

// Fills the current message state from `parser`, which holds a fetched message, and scores it.
void score_parsed_message(Main& m, MessageParser& parser, CheckingIconView* icon, const Scorer& scorer);

// Examines message number `n`. The POP3 answers land in `m.components.popmsg`; the texts are
// taken from `parser`, the check's own, which nothing else touches, so what is archived later is
// exactly what was fetched here. `fetched`, when given, is called once the whole message is in,
// before it is parsed and scored. Errors of the scorer leave this function.
FetchResult examine_message(Main& m, int32_t n, MessageParser& parser, CheckingIconView* icon,
                            const Scorer& scorer, const std::function<void()>& fetched = {});

}  // namespace qf
