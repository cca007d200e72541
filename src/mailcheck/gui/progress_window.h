// The progress window `spamcheck`: a small tool window with the frame `Frame1`, the centred label
// `Label1` and the never-visible label `cancelcheck`. Closing it in any way cancels the running
// check instead: `cancelcheck` becomes "yes", the window hides and stays loaded for the next use.
#pragma once

#include <QWidget>
#include <functional>

#include "mailcheck/progress_view.h"

class QGroupBox;
class QLabel;

namespace qf {

class ProgressWindow final : public QWidget, public ProgressView {
    Q_OBJECT
  public:
    explicit ProgressWindow(QWidget* parent = nullptr);

    void set_frame_caption(std::string_view text) override;
    void set_label_caption(std::string_view text) override;
    std::string cancel_state() const override;
    void set_cancel_state(std::string_view text) override;
    void show_over(const TwipsRect& outer) override;
    void hide_window() override;
    bool is_shown() const override;

    // While this answers true (a check runs), the window takes the focus back when it loses it.
    void set_keep_focus_while(std::function<bool()> checking) { keep_focus_while_ = std::move(checking); }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    int to_pixels(int32_t twips) const;
    void fit_captions();

    QGroupBox* frame_;
    QLabel* label_;
    QLabel* cancelcheck_;
    QString frame_caption_;
    QString label_caption_;
    std::function<bool()> keep_focus_while_;
};

}  // namespace qf
