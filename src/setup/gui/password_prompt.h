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
    explicit PasswordPrompt(QWidget* parent = nullptr);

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
