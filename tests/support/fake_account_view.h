// A scripted account dialog window: fields and ticks in memory, every message box, question,
// input box and password prompt recorded, answers taken from queues. `on_show` plays the user's
// part while the dialog is "modal".
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "setup/account_config.h"

namespace qf::test {

// Every call the dialog logic makes lands in the public fields below, which tests set beforehand
// and read afterwards.
class FakeAccountView final : public AccountDialogView {
  public:
    struct Frame {
        std::string caption;
        bool error = false;
    };

    // A field never set reads as an empty string, as an untouched box would.
    std::string text(AccountField f) const override {
        const auto it = texts.find(f);
        return it == texts.end() ? std::string() : it->second;
    }
    void set_text(AccountField f, const std::string& t) override { texts[f] = t; }
    // A tick never set reads as unticked.
    bool checked(AccountTick t) const override {
        const auto it = ticks.find(t);
        return it != ticks.end() && it->second;
    }
    void set_checked(AccountTick t, bool on) override { ticks[t] = on; }
    bool description_enabled() const override { return description_on; }
    void set_description_enabled(bool on) override { description_on = on; }
    void set_smtp_logon_enabled(bool on) override { smtp_logon_on = on; }
    // Replaces both the caption and the error flag at once. Any frame other than the POP3 one goes
    // to the SMTP frame.
    void set_frame(AccountFrame f, const std::string& caption, bool error) override {
        (f == AccountFrame::pop ? pop_frame : smtp_frame) = Frame{caption, error};
    }
    void focus(AccountField f) override { focused = f; }
    // Gives nothing until focus() has been called. After that it reads the field's current text,
    // so a later set_text on that field shows here.
    std::optional<std::string> focused_text() const override {
        if (!focused) return std::nullopt;
        return text(*focused);
    }
    // Sets visible before on_show runs, so the script sees an open dialog. The call returns only
    // when on_show has finished, as a modal dialog would.
    void show_modal() override {
        ++modal_shows;
        visible = true;
        if (on_show) on_show();
    }
    // Hiding and closing are counted apart, so a test can tell which of the two the logic chose.
    void hide_dialog() override {
        visible = false;
        ++hides;
    }
    void close_dialog() override {
        visible = false;
        ++closes;
    }
    // Keeps every change in order: for example, a busy spell gives {true, false}.
    void set_busy(bool on) override {
        busy = on;
        busy_changes.push_back(on);
    }
    void show_message(const std::string& t) override {
        messages.push_back(t);
        if (on_message) on_message(t);
    }
    // Also goes through show_message, so a failure is in messages too and reaches on_message.
    void show_failure(const std::string& t) override {
        failures.push_back(t);
        show_message(t);
    }
    // Takes answers in the order queued. When none are left, the answer is No.
    bool ask_yes_no(const std::string& t) override {
        questions.push_back(t);
        if (yes_no_answers.empty()) return false;
        const bool a = yes_no_answers.front();
        yes_no_answers.pop_front();
        return a;
    }
    // Takes answers in the order queued. When none are left, it gives an empty string.
    std::string input_box(const std::string& prompt, const std::string& title,
                          const std::string& def) override {
        inputs.push_back({prompt, title, def});
        if (input_answers.empty()) return {};
        std::string a = input_answers.front();
        input_answers.pop_front();
        return a;
    }
    // Gives the same answer to every prompt and only counts the prompts.
    PasswordPromptAnswer ask_for_password() override {
        ++password_prompts;
        return password_answer;
    }

    // Fills the form as a user would type it.
    void fill(const std::string& description, const std::string& email, const std::string& server,
              const std::string& logon, const std::string& password) {
        // Writes the texts directly rather than through set_text.
        texts[AccountField::account_name] = description;
        texts[AccountField::email] = email;
        texts[AccountField::pop_server] = server;
        texts[AccountField::pop_logon] = logon;
        texts[AccountField::pop_password] = password;
    }

    std::map<AccountField, std::string> texts;
    std::map<AccountTick, bool> ticks;
    bool description_on = true;
    bool smtp_logon_on = false;
    // Both frames start with their usual captions and no error.
    Frame pop_frame{kPopFrameCaption, false};
    Frame smtp_frame{kSmtpFrameCaption, false};
    std::optional<AccountField> focused;

    std::function<void()> on_show;
    std::function<void(const std::string&)> on_message;
    int modal_shows = 0;
    bool visible = false;
    int hides = 0;
    int closes = 0;
    bool busy = false;
    std::vector<bool> busy_changes;

    std::vector<std::string> messages;
    std::vector<std::string> failures;  // the messages shown as failures (also in `messages`)
    std::vector<std::string> questions;
    std::deque<bool> yes_no_answers;
    struct Input {
        std::string prompt;
        std::string title;
        std::string default_text;
    };
    std::vector<Input> inputs;
    std::deque<std::string> input_answers;
    int password_prompts = 0;
    PasswordPromptAnswer password_answer = PasswordPromptAnswer::ok;
};

}  // namespace qf::test
