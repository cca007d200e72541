// A recovery's window for tests that run a recovery whole: it notes the messages shown and the
// questions asked (answering each "No"), and where the progress window was placed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/recovery_view.h"
#include "mailcheck/progress_view.h"

namespace qf::test {

class QuietProgress final : public ProgressView {
  public:
    void set_frame_caption(std::string_view) override {}
    void set_label_caption(std::string_view) override {}
    std::string cancel_state() const override { return {}; }
    void set_cancel_state(std::string_view) override {}
    void show_over(const TwipsRect& outer) override { placed_over = outer; }
    void hide_window() override {}
    bool is_shown() const override { return false; }
    TwipsRect placed_over;
};

class AnsweringView final : public RecoveryView {
  public:
    void show_message(const std::string& text) override { messages.push_back(text); }
    bool ask_yes_no(const std::string& text) override {
        questions.push_back(text);
        return false;
    }
    ProgressView& progress() override { return progress_; }
    TwipsRect main_window_rect() const override { return {1, 2, 3, 4}; }
    TwipsRect screen_rect() const override { return {0, 0, 19200, 10800}; }
    QuietProgress progress_;
    std::vector<std::string> messages, questions;
};

}  // namespace qf::test
