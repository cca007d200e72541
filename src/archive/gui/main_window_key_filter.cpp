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
    if (event->type() == QEvent::KeyRelease) last_event_ = nullptr;
    if (event->type() != QEvent::KeyPress || keys_ == nullptr || window_ == nullptr) return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != window_) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // A key the focused control does not take goes on to its parents: it is handled at the first
    // control it reaches only.
    if (event == last_event_ && key->key() == last_key_ && key->modifiers() == last_modifiers_) {
        for (const QWidget* w = last_receiver_; w != nullptr; w = w->parentWidget()) {
            if (w == widget) return false;
        }
    }
    const auto remember = [&] {
        last_event_ = event;
        last_key_ = key->key();
        last_modifiers_ = key->modifiers();
        last_receiver_ = widget;
    };
    remember();
    keys_->handle_main_window_keys(main_key_of(key->key()), key_modifiers_of(key->modifiers()));
    // A search or a box lets events through while the key is handled: the key's own release, or
    // Esc in the search window, arrives then. The key is still on its way up to the parents and
    // must not count as new there (F3 would open a second search).
    remember();
    return false;
}

}  // namespace qf
