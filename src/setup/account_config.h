// The account dialog `account_config`: where the user creates or edits a mail account, and its
// POP3 and SMTP tests. The logic lives here and reaches the window through AccountDialogView, so
// validation, slot choice, what gets stored and the outcome of the tests run without a display;
// the Qt window is setup/gui/account_config_window.h.
//
// The dialog's test results (`pop_test_status`, `pop_error_text`, `smtp_test_ok`) and the
// instructions flags last for the life of the program: one AccountConfig is made at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pop3_client.h"
#include "core/account_profile.h"

namespace qf {

struct Main;
class SmtpMailer;

// ---- fixed texts ------------------------------------------------------------------------------

inline constexpr const char* kAccountDialogCaption = "Account Configuration";
inline constexpr const char* kPopFrameCaption = "POP Server (Incoming Mail)";
inline constexpr const char* kSmtpFrameCaption = "SMTP Server (Outgoing Mail) - Optional";
inline constexpr const char* kPopFramePrefix = "POP Server (Incoming Mail) - ";
inline constexpr const char* kPopFrameTimedOut = "POP Server (Incoming Mail) - Server May Be Incorrect";

inline constexpr const char* kMsgMissingFields =
    "You need to enter an Account Description, E-Mail Address, POP3 Server, and Account Name / Password.";
inline constexpr const char* kMsgSmtpAuthNeedsBoth =
    "If you enable SMTP authentication, you must provide both an SMTP Account Name and Password.";
inline constexpr const char* kMsgSettingsCorrect = "Your server settings appear to be correct.";
inline constexpr const char* kMsgErrorsDetected = "Errors were detected when testing your server settings.";
inline constexpr const char* kMsgSeeInstructions =
    "Would you like to see instructions for determining your correct server settings?";
inline constexpr const char* kMsgSeeInstructionsFirst =
    "Would you like to see instructions for determining your correct server settings before continuing?";
inline constexpr const char* kMsgExitWithoutAccount =
    "Are you sure you want to exit without having setup your account?";
inline constexpr const char* kMsgDetectNeedsEmail =
    "To detect your SMTP server, you must enter your E-mail Address first.";
inline constexpr const char* kMsgUnableToDetect = "Unable to detect SMTP server.";
inline constexpr const char* kMsgTooManyAccounts =
    "You already have 10 accounts, the most Quillfen can check. Please remove an account in the Options "
    "before adding another one.";
inline constexpr const char* kMsgBadPort = "Please enter a port number from 1 to 65535.";

inline constexpr const char* kPopPortTitle = "Set POP Server Port";
inline constexpr const char* kPopPortPrompt =
    "You may specify an alternate POP Server Port below.  The POP Server Port should normally be left at "
    "110.";
inline constexpr const char* kSmtpPortTitle = "Set SMTP Server Port";
inline constexpr const char* kSmtpPortPrompt =
    "You may specify an alternate SMTP Server Port below.  The SMTP Server Port should normally be left at "
    "25.";

inline constexpr const char* kPopTestFailed = "POP3 Server (Incoming Mail) Server Test Failed.";
inline constexpr const char* kPopTestCheck = "Check your POP3 Server settings and try again.";
inline constexpr const char* kPopTestTimedOut = "Error: Timed Out";
inline constexpr const char* kPopTestServerName = "Your server name may be incorrect.";
inline constexpr const char* kPopTestConnected =
    "Quillfen was able to succesfully connect to your POP server.";
inline constexpr const char* kPopTestLikelyCorrect = "Your POP server settings are most likely correct.";

inline constexpr const char* kSmtpTestSent = "It appears the test mail was sent without problem.";
inline constexpr const char* kSmtpTestInbox =
    "If your SMTP settings are correct you should have a message from Quillfen waiting in your inbox.";
inline constexpr const char* kSmtpTest553 =
    "Quillfen has detected your server may require the 'Recover messages as if sent from my own email "
    "address' setting, and has enabled the option.";
inline constexpr const char* kSmtpTestAgain = "Please try the SMTP test again.";
inline constexpr const char* kSmtpTestFailed = "SMTP Server (Outgoing Mail) Test Failed.";
inline constexpr const char* kSmtpTestError =
    "Quillfen was not able to send you a test message due to the following error:";
inline constexpr const char* kSmtpTestDetectHint =
    "Click the 'Detect SMTP Server' button if you're unsure of which server to use.";

// The `Password` prompt.
inline constexpr const char* kPasswordPromptCaption = "Please Enter Password";
inline constexpr const char* kPasswordPromptLine1 = "Please enter your POP3 Server (Incoming Mail) password.";
inline constexpr const char* kPasswordPromptLine2 =
    "Click, 'Why is my password needed?' for more information if you have concerns about entering your "
    "password.";
inline constexpr const char* kWhyPasswordButton = "Why is my password needed?";

// Pages of the maker's web site.
inline constexpr const char* kPasswordPage = "/password.html";
inline constexpr const char* kAccountHelpPage = "/account_help.html";
inline constexpr const char* kInstructionsPage = "/account.html?i";
inline constexpr const char* kInstructionsBeforeExitPage = "/account.html?ic";

// The test message.
inline constexpr const char* kTestFromName = "Quillfen Configuration Test";
inline constexpr const char* kTestSubject = "Quillfen Configuration Test Message";
inline constexpr const char* kTestBody =
    "This is a test message sent by Quillfen to verify your SMTP (Outgoing Mail) server settings are "
    "correct.\n\rPlease do not reply to this email.";

// `account_good`, the dialog's outcome, read by the first-run set-up.
enum AccountOutcome : int16_t {
    kAccountNothingYet = 0,
    kAccountSavedConnected = 1,
    kAccountLogonWordError = 2,
    kAccountPopFailed = 3,
    kAccountSmtpNotPassed = 4,
    kAccountOkPressed = 5,
    kAccountCancelled = 6,
};

// ---- pure rules -------------------------------------------------------------------------------

// Messages joined as paragraphs (two carriage returns between them).
std::string join_paragraphs(std::initializer_list<std::string_view> parts);

// A typed field without the blanks and tabs at its ends.
std::string trim_typed(std::string_view text);

// The words that make a refused log-on a log-on problem, looked for in the server's own words of
// the refusal (never in the client's "Login failed: " before them): with their exact case (the
// outcome code 2) ...
bool names_logon_word(std::string_view error_text);
// ... and in any letter case (the retry with the whole e-mail address).
bool names_logon_word_any_case(std::string_view error_text);

// The error text as the POP frame shows it: more than 30 characters become the first 30 and "...".
// Counts characters, not bytes, and never cuts one in two.
std::string shorten_error_text(std::string_view error_text);

// A description the dialog refuses: blanks only, "0", or one holding a control character.
bool is_invalid_description(std::string_view description);

// A mail server as typed: after its blanks are trimmed it must be a host name or address alone
// (no scheme, port, path, blanks or control characters).
bool is_valid_server_name(std::string_view trimmed);
std::string invalid_server_message(std::string_view typed, bool pop);

// An answer of the port boxes: a whole number from 1 to 65535 (blanks around allowed), written
// back as plain digits; nothing for anything else.
std::optional<std::string> parse_port_answer(std::string_view answer);

// ---- the window -------------------------------------------------------------------------------

enum class AccountField {
    account_name,
    email,
    pop_server,
    pop_logon,
    pop_password,
    smtp_server,
    smtp_logon,
    smtp_password
};
enum class AccountTick { POP_SSL, pop_secure, SMTP_SSL, smtp_auth, smtp_secure, changesender };
enum class AccountFrame { pop /* Frame2 */, smtp /* Frame1 */ };
enum class PasswordPromptAnswer { ok, why };

class AccountDialogView {
  public:
    virtual ~AccountDialogView() = default;

    virtual std::string text(AccountField field) const = 0;
    virtual void set_text(AccountField field, const std::string& text) = 0;
    // Setting a tick from here raises no handler; the logic runs the click behaviour itself.
    virtual bool checked(AccountTick tick) const = 0;
    virtual void set_checked(AccountTick tick, bool on) = 0;
    virtual bool description_enabled() const = 0;
    virtual void set_description_enabled(bool on) = 0;
    // The SMTP account name and password with their labels, and the hidden secure tick.
    virtual void set_smtp_logon_enabled(bool on) = 0;
    // A frame's caption, in the error colour (red 192, 0, 0) or the normal button-text colour.
    virtual void set_frame(AccountFrame frame, const std::string& caption, bool error) = 0;
    // The whole text a frame's caption was shortened from, to be read in the frame's tip.
    virtual void set_frame_whole_text(AccountFrame frame, const std::string& text) {
        (void)frame;
        (void)text;
    }
    virtual void focus(AccountField field) = 0;
    // The text of the focused control when it is a text box.
    virtual std::optional<std::string> focused_text() const = 0;

    // Shows the dialog modally; returns once it is hidden or closed.
    virtual void show_modal() = 0;
    // Cancel: hides the dialog; its fields keep their contents.
    virtual void hide_dialog() = 0;
    // A successful OK: hides the dialog (the logic has put its controls back as they start).
    virtual void close_dialog() = 0;

    // Wait cursor on, and the buttons locked so that no second action starts meanwhile.
    virtual void set_busy(bool busy) = 0;

    // A message box titled "Quillfen" with an OK button, plain text.
    virtual void show_message(const std::string& text) = 0;
    // The same for a message that reports a failure: the box shows the warning icon.
    virtual void show_failure(const std::string& text) { show_message(text); }
    // A Yes/No question titled "Quillfen"; true for Yes.
    virtual bool ask_yes_no(const std::string& text) = 0;
    // An input box; "" when cancelled.
    virtual std::string input_box(const std::string& prompt, const std::string& title,
                                  const std::string& default_text) = 0;
    // The `Password` prompt, shown modally over the dialog.
    virtual PasswordPromptAnswer ask_for_password() = 0;
};

// The options dialog's account lists, rebuilt after every save.
class AccountListsOwner {
  public:
    virtual ~AccountListsOwner() = default;
    virtual void add_profiles_to_list() = 0;
    virtual int account_list_count() const = 0;
    virtual void set_add_account_enabled(bool on) = 0;
};

struct AccountDialogPlatform {
    // A fresh POP3 client for the dialog's own tests (unset: the program's own on sockets).
    std::function<std::shared_ptr<Pop3Client>()> make_pop3_client;
    // Opens a page of the maker's web site.
    std::function<void(const std::string& path)> open_web_page;
    // Whether there is a page at `path` to open (unset: every page is there); the offers of
    // instructions are made only for pages that exist.
    std::function<bool(const std::string& path)> page_available;
    // A fresh SMTP mailer for one test message or one server look-up (unset: the program's).
    std::function<std::unique_ptr<SmtpMailer>()> make_mailer;
};

// ---- the logic --------------------------------------------------------------------------------

class AccountConfig {
  public:
    AccountConfig(Main& m, AccountDialogView& view, AccountDialogPlatform platform);
    ~AccountConfig();
    AccountConfig(const AccountConfig&) = delete;
    AccountConfig& operator=(const AccountConfig&) = delete;

    void set_account_lists(AccountListsOwner* owner) { lists_ = owner; }
    // The window, for the first-run set-up, which fills the fields before `show`.
    AccountDialogView& view() { return view_; }
    // Ticks or unticks a box as the user's click would, with the click's side effects.
    void tick_as_clicked(AccountTick tick, bool on) { set_tick(tick, on); }

    // The four ways of opening the dialog. `add`: an empty form (the changesender tick keeps its
    // state). `change`: the account with the description `selected` (the options dialog's
    // selection), its description locked. `show`: as the first-run set-up filled it.
    void add();
    void change(const std::string& selected);
    void show();

    // Buttons and other handlers.
    void save_account();           // OK
    void cancel_account_dialog();  // Cancel, Escape, a close of the window
    void test_pop_settings();      // "POP3 Test"
    void test_smtp_settings();     // "SMTP Test"
    void detect_smtp_server();     // "Detect SMTP Server"
    void pop_ssl_clicked();
    void smtp_ssl_clicked();
    void smtp_auth_clicked();
    void pop_password_lost_focus();
    void pop_advanced();
    void smtp_advanced();
    void why_password();   // "Why is my password needed?"
    void help();           // "Account Settings Help", F1
    void enter_pressed();  // Enter anywhere in the dialog
    void activated();      // the dialog became the active window

    // State that outlives the dialog.
    const std::string& pop_test_status() const { return pop_test_status_; }
    const std::string& pop_error_text() const { return pop_error_text_; }
    // The server's own words of the last refused log-on (without the client's "Login failed: "),
    // shortened as pop_error_text is; "" when the last failure was no refusal of the server.
    const std::string& pop_server_words() const { return pop_server_words_; }
    bool smtp_test_ok() const { return smtp_test_ok_; }
    bool instructions_offered() const { return instructions_offered_; }
    bool instructions_shown() const { return instructions_shown_; }
    const std::string& profile_section() const { return profile_section_; }
    const std::string& pop_port() const { return pop_port_; }
    const std::string& smtp_port() const { return smtp_port_; }
    void set_pop_port(std::string port) { pop_port_ = std::move(port); }
    void set_smtp_port(std::string port) { smtp_port_ = std::move(port); }
    bool busy() const { return busy_ > 0; }

  private:
    class PopEvents;
    struct Busy;

    void reset_frames();
    void clear_fields();
    void reset_to_initial_state();
    void set_tick(AccountTick tick, bool on);
    AccountProfile profile_from_form() const;
    std::optional<std::string> validation_message() const;
    bool write_profile(int slot);
    bool pop_logon_once();
    void run_pop_test();
    void run_smtp_test();
    void run_detection();
    void port_box(std::string& port, const char* title, const char* prompt);
    void let_events_run(int times);
    void open_page(const char* path);
    bool page_offered(const char* path) const;
    void release_client();
    Pop3Client& client();
    std::unique_ptr<SmtpMailer> new_mailer();

    Main& m_;
    AccountDialogView& view_;
    AccountDialogPlatform platform_;
    AccountListsOwner* lists_ = nullptr;
    std::shared_ptr<Pop3Client> popmain_;
    std::shared_ptr<PopEvents> events_;

    std::string pop_port_ = "110";
    std::string smtp_port_ = "25";
    std::string pop_test_status_;
    std::string pop_error_text_;
    std::string pop_server_words_;
    bool smtp_test_ok_ = false;
    bool quiet_tests_ = false;
    bool instructions_offered_ = false;
    bool instructions_shown_ = false;
    std::string profile_section_;
    // The stored account `change` opened, and its form as first shown (kept up to date by saves).
    std::optional<AccountAsOpened> opened_;
    int busy_ = 0;
};

}  // namespace qf
