// The `Password` prompt: asks for a missing POP3 password, with a button that explains why the
// password is needed. Shown modally over the account dialog.
#pragma once

#include <QDialog>

#include "setup/account_config.h"

class QLabel;
class QPushButton;

namespace qf {

class PasswordPrompt final : public QDialog {
    Q_OBJECT
  public:
    // Without `offer_why` (no page to explain it) the "Why is my password needed?" button is hidden.
    explicit PasswordPrompt(QWidget* parent = nullptr, bool offer_why = true);

    // Shows the prompt modally; which button closed it (Escape counts as OK).
    PasswordPromptAnswer ask();

    QPushButton* OK() const { return ok_; }
    QPushButton* PW() const { return pw_; }

  private:
    QPushButton* ok_;
    QPushButton* pw_;
    PasswordPromptAnswer answer_ = PasswordPromptAnswer::ok;
};

}  // namespace qf
