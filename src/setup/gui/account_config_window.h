// The account dialog's window: three frames ("Identity", the POP3 server, the optional SMTP
// server) and the buttons below them. Every control carries its name as its object name. The
// handlers go to the dialog's logic (setup/account_config.h) once attach() has joined them.
#pragma once

#include <QDialog>
#include <map>

#include "setup/account_config.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qf {

// The "E-mail Address" field shows an address of this length whole.
inline constexpr const char* kAddressRoomFor = "firstname.lastname@example.com";

class AccountConfigWindow final : public QDialog, public AccountDialogView {
    Q_OBJECT
  public:
    explicit AccountConfigWindow(QWidget* parent = nullptr);

    // Sends the controls' events to `logic` (which must outlive the window or be detached first).
    void attach(AccountConfig* logic) { logic_ = logic; }
    // Hides the buttons that open a help page when there is no such page: "Account Settings Help"
    // and the two "Why is my password needed?" (here and in the password prompt).
    void offer_help_pages(bool account_help, bool password_help);

    // AccountDialogView
    std::string text(AccountField field) const override;
    void set_text(AccountField field, const std::string& text) override;
    bool checked(AccountTick tick) const override;
    void set_checked(AccountTick tick, bool on) override;
    bool description_enabled() const override;
    void set_description_enabled(bool on) override;
    void set_smtp_logon_enabled(bool on) override;
    void set_frame(AccountFrame frame, const std::string& caption, bool error) override;
    void set_frame_whole_text(AccountFrame frame, const std::string& text) override;
    void focus(AccountField field) override;
    std::optional<std::string> focused_text() const override;
    void show_modal() override;
    void hide_dialog() override;
    void close_dialog() override;
    void set_busy(bool busy) override;
    void show_message(const std::string& text) override;
    void show_failure(const std::string& text) override;
    bool ask_yes_no(const std::string& text) override;
    std::string input_box(const std::string& prompt, const std::string& title,
                          const std::string& default_text) override;
    PasswordPromptAnswer ask_for_password() override;

    QLineEdit* field(AccountField f) const { return fields_.at(f); }
    QCheckBox* tick(AccountTick t) const { return ticks_.at(t); }
    QGroupBox* frame(AccountFrame f) const { return f == AccountFrame::pop ? frame2_ : frame1_; }
    // True while the frame's caption shows in the error colour.
    bool frame_in_error(AccountFrame f) const;

  public slots:
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLineEdit* add_field(AccountField f, const char* name, bool password = false);
    QCheckBox* add_tick(AccountTick t, const char* name, const char* caption);
    QPushButton* add_button(const char* name, const char* caption, void (AccountConfig::*handler)());

    AccountConfig* logic_ = nullptr;
    std::map<AccountField, QLineEdit*> fields_;
    std::map<AccountTick, QCheckBox*> ticks_;
    std::vector<QPushButton*> buttons_;
    bool password_help_ = true;
    QGroupBox* frame1_ = nullptr;
    QGroupBox* frame2_ = nullptr;
    QLabel* label9_ = nullptr;
    QLabel* label7_ = nullptr;
    bool busy_ = false;
};

}  // namespace qf
