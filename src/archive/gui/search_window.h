// The search window `searching`: caption "Search", a fixed size without minimise and maximise
// buttons, kept out of the taskbar, with one line saying that the search runs. It is shown while
// a search runs; closing it ends the search. It also asks for the search text and says when
// nothing was found.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <functional>

#include "archive/archive_search.h"

namespace qf {

class SearchWindow final : public QDialog, public SearchWindowView {
    Q_OBJECT
  public:
    // `main_window` is what the window centres on; `list` gets the focus after a search.
    SearchWindow(QWidget* main_window, QWidget* list);

    // The search the window's close and focus events go to.
    void attach(ArchiveSearch* search) { search_ = search; }

    // SearchWindowView
    std::string ask_search_term(const std::string& prompt, const std::string& title,
                                const std::string& default_text) override;
    void show_window() override;
    void hide_window() override;
    void set_label(const std::string& text) override;
    void take_focus() override;
    void focus_list() override;
    void show_search_message(const std::string& text) override;

    QLabel* Label1() const { return label_; }

    // Every way of closing the window (Esc, the close box, a close from the window manager) ends
    // the search; the search's own hiding at its end does not pass here.
    void done(int result) override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    QPointer<QWidget> main_window_;
    QPointer<QWidget> list_;
    ArchiveSearch* search_ = nullptr;
    QGroupBox* frame_;
    QLabel* label_;
};

}  // namespace qf
