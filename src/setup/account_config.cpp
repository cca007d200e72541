/*
 * Drives the account dialog through an AccountDialogView. It fills the form blank (add) or from a
 * stored profile (change), checks and stores it on OK, and tests the POP3 log-on and SMTP sending.
 * It can also detect the SMTP server from the e-mail address. The public handlers return early
 * while a Busy guard is held, and Busy guards nest, so the view stays locked until the outermost
 * action ends. The POP3 client is made on first use, and its PopEvents listener writes the status
 * fields that pop_logon_once waits on; release_client detaches that listener. During set-up, OK
 * runs the tests quietly and records the outcome in m_.schedule.account_good.
 */
#include "setup/account_config.h"

#include <utility>

#include "archive/recovery.h"
#include "core/account_profile.h"
#include "core/log_writer.h"
#include "core/program_state.h"
#include "mailcheck/pop3_requests.h"
#include "mailcheck/report_row.h"
#include "platform/ascii_case.h"
#include "platform/resolver.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "platform/smtp_mailer.h"
#include "platform/text_number.h"

namespace qf {

// ---- pure rules -------------------------------------------------------------------------------

std::string join_paragraphs(std::initializer_list<std::string_view> parts) {
    // Separates parts with "\r\r", so {"A","B"} gives "A\r\rB". An empty first part leaves `out`
    // empty, so no separator is put before the second part.
    std::string out;
    for (const std::string_view p : parts) {
        if (!out.empty()) out += "\r\r";
        out += p;
    }
    return out;
}

// Strips only spaces and tabs; CR, LF and other whitespace stay.
std::string trim_typed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Case-sensitive, so only the capitalised and lower-case forms match; "LOGIN" does not.
bool names_logon_word(std::string_view error_text) {
    static constexpr std::string_view kWords[] = {"Password", "password", "user",    "User",
                                                  "Login",    "login",    "Account", "account"};
    for (const std::string_view w : kWords) {
        if (error_text.find(w) != std::string_view::npos) return true;
    }
    return false;
}

// The same four words, matched in any case, so "LOGIN FAILED" matches here but not in
// names_logon_word.
bool names_logon_word_any_case(std::string_view error_text) {
    const std::string folded = ascii_lower(error_text);
    for (const std::string_view w : {"account", "login", "user", "password"}) {
        if (folded.find(w) != std::string::npos) return true;
    }
    return false;
}

std::string shorten_error_text(std::string_view error_text) { return shorten_text(error_text, 30); }

// A description with any control character or DEL is invalid anywhere in it. So is one that trims
// to "" or "0", since "0" is what every key of a free slot reads as in change().
bool is_invalid_description(std::string_view description) {
    for (const char c : description) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    const std::string trimmed = trim_typed(description);
    return trimmed.empty() || trimmed == "0";
}

bool is_valid_server_name(std::string_view trimmed) {
    return !trimmed.empty() && is_valid_host_name(std::string(trimmed));
}

// Quotes the text as typed, untrimmed, so the user sees exactly what was rejected.
std::string invalid_server_message(std::string_view typed, bool pop) {
    const std::string kind = pop ? "POP3" : "SMTP";
    const std::string example = pop ? "pop.example.com" : "smtp.example.com";
    return "'" + std::string(typed) + "' is not a valid " + kind +
           " Server. Please enter the server's name only (such as " + example + "), without \"" +
           (pop ? "pop3" : "smtp") + "://\" and without a port; the port is set with the Advanced button.";
}

// Accepts 1 to 5 digits after trimming, with a value from 1 to 65535, and returns the value
// rewritten as a number. " 0080 " becomes "80", while "0", "70000", "+80" and "8 0" are refused.
std::optional<std::string> parse_port_answer(std::string_view answer) {
    const std::string t = trim_typed(answer);
    if (t.empty() || t.size() > 5) return std::nullopt;
    for (const char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const int32_t port = val_long(t);
    if (port < 1 || port > 65535) return std::nullopt;
    return std::to_string(port);
}

// ---- the dialog's POP3 client -----------------------------------------------------------------

class AccountConfig::PopEvents final : public Pop3Events {
  public:
    // `owner_` is null after detach(), so an event that arrives after release_client changes
    // nothing in the dialog.
    explicit PopEvents(AccountConfig* owner) : owner_(owner) {}
    void detach() { owner_ = nullptr; }

    void onconnected() override {
        if (owner_ != nullptr) owner_->pop_test_status_ = kStatusConnected;
    }
    void on_logon_refused(const std::string& server_text) override {
        refusal_ = server_text;
        refused_ = true;
    }
    void onerror(int32_t lError, const std::string& ErrDescription) override {
        // Both fields are taken and cleared before the owner check, so a refusal applies only to
        // the next error, even on a detached listener.
        const bool refused = std::exchange(refused_, false);
        const std::string words = std::exchange(refusal_, {});
        if (owner_ == nullptr) return;
        // Only a connection error marks the test failed; other errors record their texts and leave
        // the status as it is.
        if (lError == kPop3ErrConnect) owner_->pop_test_status_ = kStatusFailed;
        owner_->pop_error_text_ = ErrDescription;
        // Only what the server said of a refused log-on can name a log-on word; a failure of
        // the client's own (no connection, TLS, a time-out) names none.
        owner_->pop_server_words_ = refused ? words : std::string();
    }
    void onclosed() override {}
    void ongettotalofmails(int32_t) override {}
    void OnGetMsgID(const std::string&, int32_t) override {}
    void OnGetMsgSize(int32_t, int32_t) override {}
    void OnRetrieved(const std::string&, int32_t) override {}
    void ongetmsgheader(const std::string&, int32_t) override {}
    void Ondeleted(int32_t) override {}

  private:
    AccountConfig* owner_;
    std::string refusal_;
    bool refused_ = false;
};

// The wait cursor and the locked buttons, for as long as an action runs.
struct AccountConfig::Busy {
    // Only the outermost guard changes the view. For example, save_account holds one, and
    // run_pop_test's pop_logon_once adds a second; the cursor stays busy until both have ended.
    explicit Busy(AccountConfig& c) : config(c) {
        if (config.busy_++ == 0) config.view_.set_busy(true);
    }
    ~Busy() {
        if (--config.busy_ == 0) config.view_.set_busy(false);
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    AccountConfig& config;
};

AccountConfig::AccountConfig(Main& m, AccountDialogView& view, AccountDialogPlatform platform)
    : m_(m), view_(view), platform_(std::move(platform)) {}

// Detaches the listener so that no event reaches a destroyed dialog.
AccountConfig::~AccountConfig() { release_client(); }

Pop3Client& AccountConfig::client() {
    if (!popmain_) {
        // The platform's factory is tried first; an empty result falls back to the program's own
        // client.
        popmain_ = platform_.make_pop3_client ? platform_.make_pop3_client() : std::shared_ptr<Pop3Client>();
        if (!popmain_) popmain_ = create_pop3_client(m_);
        // A listener is made and registered with each new client, so events_ and popmain_ are
        // created and released together.
        events_ = std::make_shared<PopEvents>(this);
        popmain_->set_listener(events_);
    }
    return *popmain_;
}

void AccountConfig::release_client() {
    // Detaching comes before the reset, so an event delivered during the release finds no owner.
    if (events_) events_->detach();
    if (popmain_) popmain_->set_listener(nullptr);
    popmain_.reset();
    events_.reset();
}

void AccountConfig::let_events_run(int times) {
    for (int i = 0; i < times; ++i) m_.services.events.deliver_pending();
}

void AccountConfig::open_page(const char* path) {
    if (platform_.open_web_page) platform_.open_web_page(path);
}

bool AccountConfig::page_offered(const char* path) const {
    // When no availability check is given, every page counts as offered.
    return !platform_.page_available || platform_.page_available(path);
}

// ---- opening ----------------------------------------------------------------------------------

void AccountConfig::reset_frames() {
    view_.set_frame(AccountFrame::smtp, kSmtpFrameCaption, false);
    view_.set_frame(AccountFrame::pop, kPopFrameCaption, false);
}

void AccountConfig::clear_fields() {
    for (const AccountField f :
         {AccountField::account_name, AccountField::email, AccountField::pop_server, AccountField::pop_logon,
          AccountField::pop_password, AccountField::smtp_server, AccountField::smtp_logon,
          AccountField::smtp_password}) {
        view_.set_text(f, "");
    }
}

void AccountConfig::set_tick(AccountTick tick, bool on) {
    // Returns when the tick already has this value, so the click handlers run only on a real
    // change. For example, ticking POP_SSL moves the POP port to 995.
    if (view_.checked(tick) == on) return;
    view_.set_checked(tick, on);
    // A tick set here behaves as the user's click on it.
    switch (tick) {
        case AccountTick::POP_SSL:
            pop_ssl_clicked();
            break;
        case AccountTick::SMTP_SSL:
            smtp_ssl_clicked();
            break;
        case AccountTick::smtp_auth:
            smtp_auth_clicked();
            break;
        default:
            break;
    }
}

// Clears the ticks through set_tick, whose handlers reset the ports; the ports are then set again
// explicitly. An enabled description marks the dialog as adding a new account.
void AccountConfig::add() {
    opened_.reset();
    reset_frames();
    clear_fields();
    for (const AccountTick t : {AccountTick::pop_secure, AccountTick::POP_SSL, AccountTick::smtp_auth,
                                AccountTick::smtp_secure, AccountTick::SMTP_SSL}) {
        set_tick(t, false);
    }
    view_.set_smtp_logon_enabled(view_.checked(AccountTick::smtp_auth));
    pop_port_ = "110";
    smtp_port_ = "25";
    view_.set_description_enabled(true);
    view_.show_modal();
}

void AccountConfig::change(const std::string& selected) {
    reset_frames();
    view_.set_text(AccountField::account_name, selected);
    view_.set_description_enabled(false);

    // Without a store or a matching slot, the form is filled from this default profile and opened_
    // stays empty.
    AccountProfile p;  // a description no slot holds reads as a free slot: every key "0"
    bool stored = false;
    if (m_.store != nullptr) {
        if (const std::optional<int> slot = find_slot_by_description(*m_.store, selected)) {
            p = read_account_profile(*m_.store, m_.secrets, *slot);
            stored = true;
        }
    }
    const auto yes = [](const std::string& v) { return v == "yes"; };
    view_.set_text(AccountField::email, p.users_email);
    view_.set_text(AccountField::pop_server, p.pop_server);
    view_.set_text(AccountField::pop_logon, p.pop_account);
    view_.set_text(AccountField::pop_password, p.pop_password);
    set_tick(AccountTick::pop_secure, yes(p.pop_secure));
    set_tick(AccountTick::POP_SSL, yes(p.pop_ssl));
    view_.set_text(AccountField::smtp_server, p.smtp_server);
    view_.set_text(AccountField::smtp_logon, p.smtp_user);
    view_.set_text(AccountField::smtp_password, p.smtp_password);
    set_tick(AccountTick::smtp_auth, yes(p.smtp_auth));
    view_.set_smtp_logon_enabled(view_.checked(AccountTick::smtp_auth));
    set_tick(AccountTick::smtp_secure, yes(p.smtp_secure));
    set_tick(AccountTick::SMTP_SSL, yes(p.smtp_ssl));
    set_tick(AccountTick::changesender, yes(p.changesender));
    // The stored ports win over what the ticks above set.
    const int32_t smtp = val_long(p.smtp_port);
    // A stored port that reads as 0 falls back to the default: "995" stays 995, while "0" gives 25
    // for SMTP and 110 for POP.
    smtp_port_ = smtp != 0 ? std::to_string(smtp) : "25";
    const int32_t pop = val_long(p.pop_port);
    pop_port_ = pop != 0 ? std::to_string(pop) : "110";
    opened_.reset();
    // Keeps the stored profile and the form as it was loaded, so write_profile can pass both to
    // write_account_profile.
    if (stored) opened_ = AccountAsOpened{p, profile_from_form()};
    view_.show_modal();
}

void AccountConfig::show() {
    opened_.reset();
    view_.show_modal();
}

void AccountConfig::reset_to_initial_state() {
    opened_.reset();
    reset_frames();
    clear_fields();
    for (const AccountTick t :
         {AccountTick::POP_SSL, AccountTick::pop_secure, AccountTick::SMTP_SSL, AccountTick::smtp_auth,
          AccountTick::smtp_secure, AccountTick::changesender}) {
        // Uses set_checked directly, so no tick handler runs; the ports are set explicitly below.
        view_.set_checked(t, false);
    }
    view_.set_smtp_logon_enabled(false);
    view_.set_description_enabled(true);
    pop_port_ = "110";
    smtp_port_ = "25";
}

// ---- OK ---------------------------------------------------------------------------------------

AccountProfile AccountConfig::profile_from_form() const {
    // Every tick is stored as "yes" or "no". The description and the two passwords are taken
    // untrimmed, so blanks in a password are kept.
    const auto yes_no = [this](AccountTick t) { return std::string(view_.checked(t) ? "yes" : "no"); };
    AccountProfile p;
    p.mail_profile = view_.text(AccountField::account_name);
    p.users_email = trim_typed(view_.text(AccountField::email));
    p.pop_server = trim_typed(view_.text(AccountField::pop_server));
    p.pop_account = trim_typed(view_.text(AccountField::pop_logon));
    p.pop_port = pop_port_;
    p.pop_password = view_.text(AccountField::pop_password);
    p.pop_secure = yes_no(AccountTick::pop_secure);
    p.pop_ssl = yes_no(AccountTick::POP_SSL);
    p.smtp_server = trim_typed(view_.text(AccountField::smtp_server));
    p.smtp_user = trim_typed(view_.text(AccountField::smtp_logon));
    p.smtp_password = view_.text(AccountField::smtp_password);
    p.smtp_port = smtp_port_;
    p.smtp_auth = yes_no(AccountTick::smtp_auth);
    p.smtp_secure = yes_no(AccountTick::smtp_secure);
    p.smtp_ssl = yes_no(AccountTick::SMTP_SSL);
    p.changesender = yes_no(AccountTick::changesender);
    return p;
}

// Checks what OK checks before anything is stored; the message to show, or nothing when the
// form may be saved.
std::optional<std::string> AccountConfig::validation_message() const {
    // The description is not trimmed here; a description of blanks only is refused later by
    // is_invalid_description.
    const std::string description = view_.text(AccountField::account_name);
    // Fields of blanks only count as empty: they would be stored empty.
    if (description.empty() || trim_typed(view_.text(AccountField::email)).empty() ||
        trim_typed(view_.text(AccountField::pop_server)).empty() ||
        trim_typed(view_.text(AccountField::pop_logon)).empty()) {
        return std::string(kMsgMissingFields);
    }
    return std::nullopt;
}

bool AccountConfig::write_profile(int slot) {
    if (m_.store == nullptr || m_.secrets == nullptr) return false;
    // A null `opened_` pointer marks a new account; otherwise the stored profile as opened goes
    // along with the new one.
    return write_account_profile(*m_.store, *m_.secrets, slot, profile_from_form(),
                                 opened_ ? &*opened_ : nullptr);
}

void AccountConfig::save_account() {
    if (busy()) return;
    // Held in an optional so that it can be released before the dialog closes in step 11, while
    // earlier returns release it by scope.
    std::optional<Busy> busy(std::in_place, *this);
    // Set first so that any return below leaves the OK press recorded; later steps may overwrite
    // it.
    m_.schedule.account_good = kAccountOkPressed;

    // 2.-5. The fields.
    if (const std::optional<std::string> message = validation_message()) {
        view_.show_failure(*message);
        return;
    }
    if (view_.text(AccountField::pop_password).empty()) {
        // A missing POP password is never saved. The user is asked, may open the page that
        // explains it, and focus returns to the field.
        if (view_.ask_for_password() == PasswordPromptAnswer::why) open_page(kPasswordPage);
        view_.focus(AccountField::pop_password);
        return;
    }
    if (view_.checked(AccountTick::smtp_auth) && (trim_typed(view_.text(AccountField::smtp_logon)).empty() ||
                                                  view_.text(AccountField::smtp_password).empty())) {
        view_.show_failure(kMsgSmtpAuthNeedsBoth);
        return;
    }
    const std::string description = view_.text(AccountField::account_name);
    if (is_invalid_description(description)) {
        view_.show_failure("'" + description + "' is not a valid Account Description.");
        return;
    }
    const std::string pop_server = view_.text(AccountField::pop_server);
    if (!is_valid_server_name(trim_typed(pop_server))) {
        view_.show_failure(invalid_server_message(pop_server, true));
        return;
    }
    const std::string smtp_server = view_.text(AccountField::smtp_server);
    if (!trim_typed(smtp_server).empty() && !is_valid_server_name(trim_typed(smtp_server))) {
        view_.show_failure(invalid_server_message(smtp_server, false));
        return;
    }

    // 6. An empty SMTP server is looked up, quietly.
    if (trim_typed(smtp_server).empty()) {
        // Runs before the profile is written, so a detected server is already in the field that
        // profile_from_form reads.
        quiet_tests_ = true;
        run_detection();
        quiet_tests_ = false;
    }

    // 7. A new account needs a description of its own.
    if (m_.store == nullptr) return;
    // Only a new account, with its description field enabled, is checked against the stored
    // descriptions; a changed account keeps its own.
    if (view_.description_enabled() && find_slot_by_description(*m_.store, description)) {
        view_.show_failure("You already have an account called '" + description +
                           "' - Please choose a different Account Description.");
        return;
    }

    // 8. The slot, and the one write of the account.
    const std::optional<int> slot = choose_slot(*m_.store, description);
    if (!slot) {
        view_.show_failure(kMsgTooManyAccounts);
        return;
    }
    if (!write_profile(*slot)) {
        const std::string reason = m_.store->last_error();
        write_log(m_, "Account could not be saved to " + qf::profile_section(*slot) + ": " + reason);
        view_.show_failure("Quillfen could not save the account." +
                           (reason.empty() ? std::string() : " " + reason));
        return;
    }
    // Remembered so that quiet tests can store the log-on or SMTP server that worked into this
    // slot.
    profile_section_ = qf::profile_section(*slot);

    // 9. The options dialog's lists.
    if (lists_ != nullptr) {
        lists_->add_profiles_to_list();
        // The Add button stays enabled only while fewer than kLastSlot accounts are listed.
        lists_->set_add_account_enabled(lists_->account_list_count() < kLastSlot);
    }

    // 10. During set-up the account is tested quietly until both tests pass.
    const auto passed = [this] { return pop_test_status_ == kStatusConnected && smtp_test_ok_; };
    if (m_.schedule.setting_up && !passed()) {
        quiet_tests_ = true;
        run_pop_test();
        // An account_detected value above 1 counts the SMTP test as passed without running it.
        if (m_.schedule.account_detected > 1) smtp_test_ok_ = true;
        if (!smtp_test_ok_) run_smtp_test();
        quiet_tests_ = false;
        if (passed()) {
            let_events_run(10);
            view_.show_message(kMsgSettingsCorrect);
        } else {
            // A POP3 connection that worked leaves the SMTP test at fault. Otherwise, log-on words
            // in the server's refusal point at the log-on rather than the server.
            if (pop_test_status_ == kStatusConnected) {
                m_.schedule.account_good = kAccountSmtpNotPassed;
            } else {
                m_.schedule.account_good =
                    names_logon_word(pop_server_words_) ? kAccountLogonWordError : kAccountPopFailed;
            }
            // The page is offered at most once per dialog, and only when it is available.
            if (!instructions_offered_ && page_offered(kInstructionsPage)) {
                instructions_offered_ = true;
                if (view_.ask_yes_no(join_paragraphs({kMsgErrorsDetected, kMsgSeeInstructions}))) {
                    instructions_shown_ = true;
                    open_page(kInstructionsPage);
                    let_events_run(10);
                }
            }
            // The next OK saves to the same slot.
            view_.set_description_enabled(false);
            return;
        }
    }

    // 11. Done: the dialog closes.
    busy.reset();
    // Without a POP3 connection, account_good stays at kAccountOkPressed.
    if (pop_test_status_ == kStatusConnected) m_.schedule.account_good = kAccountSavedConnected;
    reset_to_initial_state();
    release_client();
    view_.close_dialog();
}

// ---- Cancel -----------------------------------------------------------------------------------

void AccountConfig::cancel_account_dialog() {
    if (busy()) return;
    // During set-up, a Cancel before the instructions were seen offers them, and a Yes keeps the
    // dialog open. Once they were seen, Cancel asks for confirmation, and a No keeps the dialog
    // open. Outside set-up, the dialog hides at once.
    if (m_.schedule.setting_up && !instructions_shown_) {
        // Without a page to show, the offer is not made and the dialog closes as after a No.
        if (page_offered(kInstructionsBeforeExitPage)) {
            instructions_offered_ = true;
            if (view_.ask_yes_no(kMsgSeeInstructionsFirst)) {
                instructions_shown_ = true;
                open_page(kInstructionsBeforeExitPage);
                let_events_run(10);
                return;
            }
        }
    } else if (m_.schedule.setting_up) {
        if (!view_.ask_yes_no(kMsgExitWithoutAccount)) return;
    }
    // Only a dialog with no earlier outcome records the cancel, so an OK press or a save made
    // earlier is kept.
    if (m_.schedule.account_good == kAccountNothingYet) m_.schedule.account_good = kAccountCancelled;
    view_.hide_dialog();
}

// ---- POP3 Test --------------------------------------------------------------------------------

void AccountConfig::test_pop_settings() {
    if (busy()) return;
    run_pop_test();
}

bool AccountConfig::pop_logon_once() {
    // Returns false without trying when any of the three fields is empty; the status is left as
    // the last test set it.
    if (view_.text(AccountField::pop_password).empty() || view_.text(AccountField::pop_logon).empty() ||
        view_.text(AccountField::pop_server).empty()) {
        return false;
    }
    Busy busy(*this);
    Pop3Client& c = client();
    c.set_server_port(val_long(pop_port_));
    const bool ssl = view_.checked(AccountTick::POP_SSL);
    if (ssl) {
        c.ssl_init();
        c.set_ssl_mode(0);
    }
    const std::string server = trim_typed(view_.text(AccountField::pop_server));
    const std::string user = trim_typed(view_.text(AccountField::pop_logon));
    const std::string password = view_.text(AccountField::pop_password);
    const Pop3Client::RequestId id = view_.checked(AccountTick::pop_secure)
                                         ? c.secure_connect(server, user, password)
                                         : c.connect(server, user, password);
    // Set after the connect call and before the wait, so only events delivered during the wait can
    // move it on.
    pop_test_status_ = kStatusWaiting;
    pop_server_words_.clear();
    // At most 1901 turns of 10 ms, about 19 seconds, as the check's own log-on.
    wait_for_status(m_, pop_test_status_, kLogonTurns);
    // No answer in time: an answer that still comes must not change the outcome.
    if (pop_test_status_ == kStatusWaiting && popmain_) popmain_->abandon(id);
    // SSL is set up only for this attempt and torn down after it, whatever the outcome.
    if (ssl && popmain_) popmain_->ssl_uninit();
    return true;
}

void AccountConfig::run_pop_test() {
    std::string remembered;
    for (;;) {
        if (!pop_logon_once()) return;
        // A guessed account name the server did not take is tried once more as the whole address.
        if (pop_test_status_ == kStatusFailed && m_.schedule.guessed_account &&
            names_logon_word_any_case(pop_server_words_)) {
            if (view_.text(AccountField::pop_logon) == view_.text(AccountField::email)) {
                if (!remembered.empty()) view_.set_text(AccountField::pop_logon, remembered);
            } else {
                remembered = view_.text(AccountField::pop_logon);
                view_.set_text(AccountField::pop_logon, view_.text(AccountField::email));
                continue;
            }
        }
        break;
    }

    if (pop_test_status_ == kStatusFailed) {
        view_.show_failure(join_paragraphs({kPopTestFailed, "Error: " + pop_error_text_, kPopTestCheck}));
        // The dialog shows the full error, while the frame caption uses the shortened one.
        const std::string whole = pop_error_text_;
        pop_error_text_ = shorten_error_text(pop_error_text_);
        // OK looks for the log-on words in the server's words as short as the frame shows them.
        pop_server_words_ = shorten_error_text(pop_server_words_);
        view_.set_frame(AccountFrame::pop, kPopFramePrefix + pop_error_text_, true);
        // The caption keeps the error's start; the frame's tip gives it whole.
        if (whole != pop_error_text_) view_.set_frame_whole_text(AccountFrame::pop, kPopFramePrefix + whole);
    } else if (pop_test_status_ == kStatusWaiting) {
        view_.show_failure(
            join_paragraphs({kPopTestFailed, kPopTestTimedOut, kPopTestServerName, kPopTestCheck}));
        view_.set_frame(AccountFrame::pop, kPopFrameTimedOut, true);
    } else if (pop_test_status_ == kStatusConnected) {
        if (!quiet_tests_) {
            view_.show_message(join_paragraphs({kPopTestConnected, kPopTestLikelyCorrect}));
        } else if (m_.store != nullptr && !profile_section_.empty()) {
            m_.store->save_setting(profile_section_, profile_key::pop_account,
                                   trim_typed(view_.text(AccountField::pop_logon)));
        }
        view_.set_frame(AccountFrame::pop, kPopFrameCaption, false);
    }
    // The close is not waited for; nothing it answers may change the test's outcome.
    if (popmain_) popmain_->abandon(popmain_->close());
}

// ---- SMTP Test and the detection of the SMTP server ---------------------------------------

std::unique_ptr<SmtpMailer> AccountConfig::new_mailer() {
    // The platform's factory wins; otherwise the program's own mailer is used.
    std::unique_ptr<SmtpMailer> mailer =
        platform_.make_mailer ? platform_.make_mailer() : make_program_mailer(m_);
    // The window keeps working while the mailer waits on a server; the buttons are locked meanwhile.
    mailer->set_event_pump(&m_.services.events);
    return mailer;
}

void AccountConfig::test_smtp_settings() {
    if (busy()) return;
    run_smtp_test();
}

void AccountConfig::detect_smtp_server() {
    if (busy()) return;
    run_detection();
}

void AccountConfig::run_smtp_test() {
    std::optional<Busy> busy(std::in_place, *this);
    const std::unique_ptr<SmtpMailer> mailer = new_mailer();
    const bool ssl = view_.checked(AccountTick::SMTP_SSL);
    if (ssl) {
        mailer->SSL_init();
        mailer->SSL_starttls(0);
    }
    mailer->ServerAddr(trim_typed(view_.text(AccountField::smtp_server)));
    mailer->ServerPort(smtp_port_);
    if (view_.checked(AccountTick::smtp_auth)) {
        mailer->UserName(view_.text(AccountField::smtp_logon));
        mailer->Password(view_.text(AccountField::smtp_password));
    }
    const std::string email = trim_typed(view_.text(AccountField::email));
    // The test comes from the account's own address: a server that takes mail only from the
    // addresses of its own domains (most do) refuses any other sender, and would fail a test of
    // settings that are right.
    mailer->From(kTestFromName);
    mailer->FromAddr(email);
    if (view_.checked(AccountTick::changesender)) {
        mailer->From(email);
        mailer->FromAddr(email);
    }
    mailer->Subject(kTestSubject);
    mailer->BodyFormat(kBodyFormatPlain);
    mailer->ClearRecipient();
    mailer->AddRecipient("", email, kRecipientTo);
    mailer->BodyText(kTestBody);
    // SendMail returning 0 means the test mail was sent.
    const bool sent = mailer->SendMail() == 0;
    const std::string error = sent ? std::string() : mailer->GetLastErrDescription();
    // The log line is written only when the mailer gives a detail beyond its error description.
    if (!sent && !mailer->last_error_detail().empty()) {
        write_log(m_, "SMTP test failed: " + error + " (" + mailer->last_error_detail() + ")");
    }
    if (ssl) mailer->SSL_uninit();

    if (sent) {
        smtp_test_ok_ = true;
        busy.reset();
        if (!quiet_tests_) view_.show_message(join_paragraphs({kSmtpTestSent, kSmtpTestInbox}));
        view_.set_frame(AccountFrame::smtp, kSmtpFrameCaption, false);
        return;
    }
    // A quiet test that fails still counts as passed: the detected server replaces the field and
    // is stored in the slot, and no message is shown.
    if (quiet_tests_) {
        // During set-up the domain's mail server stands in for a server that did not take the test.
        run_detection();
        smtp_test_ok_ = true;
        if (m_.store != nullptr && !profile_section_.empty()) {
            m_.store->save_setting(profile_section_, profile_key::smtp_server,
                                   trim_typed(view_.text(AccountField::smtp_server)));
        }
        return;
    }
    smtp_test_ok_ = false;
    busy.reset();
    // A " 553 " in the error ticks changesender, so a second test sends from the account's address
    // in both sender fields.
    if (!view_.checked(AccountTick::changesender) && error.find(" 553 ") != std::string::npos) {
        set_tick(AccountTick::changesender, true);
        let_events_run(1);
        view_.show_failure(join_paragraphs({kSmtpTest553, kSmtpTestAgain}));
    } else {
        view_.show_failure(join_paragraphs({kSmtpTestFailed, kSmtpTestError, error, kSmtpTestDetectHint}));
    }
}

void AccountConfig::run_detection() {
    const std::string email = view_.text(AccountField::email);
    // Detection needs the e-mail address; this message is shown even during a quiet test.
    if (email.empty()) {
        view_.show_failure(kMsgDetectNeedsEmail);
        return;
    }
    Busy busy(*this);
    const std::unique_ptr<SmtpMailer> mailer = new_mailer();
    const std::string server = look_up_smtp_server(m_, *mailer, email);
    if (!server.empty()) {
        if (!quiet_tests_) view_.show_message("Your SMTP server was detected as " + server + ".");
        // A detected server is used without authentication, and unticking through set_tick also
        // disables the SMTP logon fields.
        set_tick(AccountTick::smtp_auth, false);
        view_.set_text(AccountField::smtp_server, server);
        return;
    }
    // A DNS server that gave no answer is named, so that the user tries again rather than looks
    // for a mail server the domain may well have.
    const std::string why = mailer->GetLastErrDescription();
    // A failed quiet detection shows nothing and leaves the SMTP server field as it was.
    if (!quiet_tests_)
        view_.show_failure(why.empty() ? std::string(kMsgUnableToDetect)
                                       : join_paragraphs({kMsgUnableToDetect, why}));
}

// ---- smaller handlers -------------------------------------------------------------------------

void AccountConfig::pop_ssl_clicked() { pop_port_ = view_.checked(AccountTick::POP_SSL) ? "995" : "110"; }

// Ticking or unticking replaces any port set with the Advanced button: 465 with SSL, 25 without.
void AccountConfig::smtp_ssl_clicked() { smtp_port_ = view_.checked(AccountTick::SMTP_SSL) ? "465" : "25"; }

// When authentication is switched on, empty SMTP logon and password fields take the POP3 values;
// fields already filled are kept.
void AccountConfig::smtp_auth_clicked() {
    const bool on = view_.checked(AccountTick::smtp_auth);
    view_.set_smtp_logon_enabled(on);
    if (!on) return;
    if (view_.text(AccountField::smtp_logon).empty())
        view_.set_text(AccountField::smtp_logon, view_.text(AccountField::pop_logon));
    if (view_.text(AccountField::smtp_password).empty())
        view_.set_text(AccountField::smtp_password, view_.text(AccountField::pop_password));
}

// Keeps the SMTP password in step with the POP3 password while both accounts use the same logon.
void AccountConfig::pop_password_lost_focus() {
    const std::string password = view_.text(AccountField::pop_password);
    if (view_.checked(AccountTick::smtp_auth) &&
        view_.text(AccountField::smtp_logon) == view_.text(AccountField::pop_logon) && !password.empty()) {
        view_.set_text(AccountField::smtp_password, password);
    }
}

void AccountConfig::port_box(std::string& port, const char* title, const char* prompt) {
    if (busy()) return;
    const std::string answer = view_.input_box(prompt, title, port);
    // A blank answer is taken as Cancel. A refused answer shows kMsgBadPort and keeps the old
    // port.
    if (trim_typed(answer).empty()) return;  // Cancel
    if (const std::optional<std::string> accepted = parse_port_answer(answer)) {
        port = *accepted;
    } else {
        view_.show_failure(kMsgBadPort);
    }
}

void AccountConfig::pop_advanced() { port_box(pop_port_, kPopPortTitle, kPopPortPrompt); }

void AccountConfig::smtp_advanced() { port_box(smtp_port_, kSmtpPortTitle, kSmtpPortPrompt); }

void AccountConfig::why_password() { open_page(kPasswordPage); }

void AccountConfig::help() { open_page(kAccountHelpPage); }

void AccountConfig::enter_pressed() {
    const std::optional<std::string> focused = view_.focused_text();
    // Compares texts rather than fields, so Enter saves whenever the focused control holds the
    // same non-empty text as the POP3 password.
    if (focused && !focused->empty() && *focused == view_.text(AccountField::pop_password)) save_account();
}

void AccountConfig::activated() {
    if (!m_.schedule.setting_up) return;
    std::optional<AccountField> target;
    const std::string description = view_.text(AccountField::account_name);
    // Outside "My Account", a filled description sends focus to the password. For "My Account",
    // focus goes to the first field still to fill: e-mail, then logon, then password. An empty
    // description moves no focus.
    if (!description.empty()) target = AccountField::pop_password;
    if (description == "My Account") {
        target = AccountField::email;
        if (!view_.text(AccountField::pop_server).empty()) target = AccountField::pop_logon;
        if (!view_.text(AccountField::pop_logon).empty()) target = AccountField::pop_password;
    }
    if (target) view_.focus(*target);
}

}  // namespace qf
