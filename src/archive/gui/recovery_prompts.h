// The Qt form of what recovery shows: message boxes titled "Quillfen" (over the main window while
// it is shown), the Yes/No question, and the progress window placed over the main window or, in
// the short-lived recovery process, over the screen.
#pragma once

#include <QPointer>
#include <QWidget>

#include "archive/recovery_view.h"

namespace qf {

class QtRecoveryView final : public RecoveryView {
  public:
    // `main_window` may be null (no window to centre on); `progress` is the progress window.
    QtRecoveryView(QWidget* main_window, ProgressView& progress);

    void show_message(const std::string& text) override;
    void show_failure(const std::string& text) override;
    bool ask_yes_no(const std::string& text) override;
    ProgressView& progress() override { return progress_; }
    TwipsRect main_window_rect() const override;
    TwipsRect screen_rect() const override;

  private:
    QWidget* dialog_parent() const;

    QPointer<QWidget> main_window_;
    ProgressView& progress_;
};

}  // namespace qf
