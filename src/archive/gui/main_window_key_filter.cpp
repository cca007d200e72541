#include "archive/gui/main_window_key_filter.h"

#include <QApplication>
#include <QKeyEvent>

namespace qf {

MainKey main_key_of(int qt_key) {
    switch (qt_key) {
        case Qt::Key_A:
            return MainKey::a;
        case Qt::Key_Escape:
            return MainKey::escape;
        case Qt::Key_N:
            return MainKey::n;
        case Qt::Key_R:
            return MainKey::r;
        case Qt::Key_Delete:
            return MainKey::del;
        case Qt::Key_F1:
            return MainKey::f1;
        case Qt::Key_F2:
            return MainKey::f2;
        case Qt::Key_F3:
            return MainKey::f3;
        case Qt::Key_F:
            return MainKey::f;
        case Qt::Key_Control:
            return MainKey::control;
        case Qt::Key_F7:
            return MainKey::f7;
        case Qt::Key_F8:
            return MainKey::f8;
        case Qt::Key_F11:
            return MainKey::f11;
        case Qt::Key_F12:
            return MainKey::f12;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return MainKey::enter;
        case Qt::Key_Space:
            return MainKey::space;
        default:
            return MainKey::other;
    }
}

int key_modifiers_of(Qt::KeyboardModifiers modifiers) {
    int bits = 0;
    if (modifiers.testFlag(Qt::ShiftModifier)) bits |= kKeyShift;
    if (modifiers.testFlag(Qt::ControlModifier)) bits |= kKeyCtrl;
    if (modifiers.testFlag(Qt::AltModifier)) bits |= kKeyAlt;
    return bits;
}

MainWindowKeyFilter::MainWindowKeyFilter(QWidget* window, QAbstractItemView* list, QPlainTextEdit* pane,
                                         QWidget* search_button)
    : window_(window), list_(list), pane_(pane), search_button_(search_button) {}

MainWindowKeyFilter::~MainWindowKeyFilter() {
    if (keys_ != nullptr && qApp != nullptr) qApp->removeEventFilter(this);
}

void MainWindowKeyFilter::attach(MainWindowKeys* keys) {
    if (keys_ == nullptr && keys != nullptr) qApp->installEventFilter(this);
    keys_ = keys;
}

MainFocus MainWindowKeyFilter::focus() const {
    const QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr) return MainFocus::other;
    if (focused == list_) return MainFocus::list;
    if (focused == pane_) return MainFocus::pane;
    return MainFocus::other;
}

void MainWindowKeyFilter::select_all_pane_text() {
    if (pane_ != nullptr) pane_->selectAll();
}

void MainWindowKeyFilter::focus_search_button() {
    if (search_button_ != nullptr) search_button_->setFocus(Qt::ShortcutFocusReason);
}

bool MainWindowKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || keys_ == nullptr || window_ == nullptr) return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != window_) return false;
    // A key goes first to the control that has the focus in the window (the window itself when
    // none has it) and, when that control does not take it, on up to its parents: it is handled
    // at the first only. Nothing is remembered from one key to the next: a search or a box the
    // key opens lets the key's release and other keys through before the key goes on up, and a
    // record of "the key being handled" would outlive it and swallow the next press of the same
    // key.
    const QWidget* first = window_->focusWidget();
    if (first == nullptr) first = window_;
    if (widget != first) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    keys_->handle_main_window_keys(main_key_of(key->key()), key_modifiers_of(key->modifiers()));
    return false;
}

}  // namespace qf
