// The work the wait loop and the Check Now commands start: the check of every account and the
// pruning of old archive files (mailcheck/check_cycle.h does both).
#pragma once

namespace qf {

class CheckSteps {
public:
    virtual ~CheckSteps() = default;
    virtual void check_mail() = 0;
    virtual void prune_mail() = 0;
    // Asks a running check to stop after its current message; it still ends the account's session.
    virtual void cancel_check() = 0;
};

}  // namespace qf
