// The work the wait loop and the Check Now commands start: the check of every account and the
// pruning of old archive files. Until the check cycle is built, a placeholder logs and returns.
#pragma once

namespace qf {

struct Main;

class CheckSteps {
public:
    virtual ~CheckSteps() = default;
    virtual void check_mail() = 0;
    virtual void prune_mail() = 0;
    // Asks a running check to stop after its current message; it still ends the account's session.
    virtual void cancel_check() = 0;
};

class PlaceholderCheckSteps final : public CheckSteps {
public:
    explicit PlaceholderCheckSteps(Main& m) : m_(m) {}
    void check_mail() override;
    void prune_mail() override;
    void cancel_check() override;

private:
    Main& m_;
};

}  // namespace qf
