// Gives the main window its keys before its controls see them: an event filter on the
// application that passes every key pressed in the main window (and only there: keys typed into
// a dialog, a box or another window never reach it) to the key handler, once per key, and then
// lets the key go on to the control that has the focus.
#pragma once

#include <QAbstractItemView>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include "archive/main_window_keys.h"

namespace qf {

// The Qt key as the handler knows it.
MainKey main_key_of(int qt_key);
int key_modifiers_of(Qt::KeyboardModifiers modifiers);

class MainWindowKeyFilter final : public QObject, public MainWindowKeysView {
    Q_OBJECT
  public:
    MainWindowKeyFilter(QWidget* window, QAbstractItemView* list, QPlainTextEdit* pane,
                        QWidget* search_button);
    ~MainWindowKeyFilter() override;

    // Starts passing keys to `keys` (installs the filter on the application).
    void attach(MainWindowKeys* keys);

    // MainWindowKeysView
    MainFocus focus() const override;
    void select_all_pane_text() override;
    void focus_search_button() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> window_;
    QPointer<QAbstractItemView> list_;
    QPointer<QPlainTextEdit> pane_;
    QPointer<QWidget> search_button_;
    MainWindowKeys* keys_ = nullptr;
};

}  // namespace qf
