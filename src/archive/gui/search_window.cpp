#include "archive/gui/search_window.h"

#include <QEvent>
#include <QMessageBox>
#include <QVBoxLayout>
#include <algorithm>

#include "core/window_limits.h"
#include "platform/gui/message_boxes.h"

namespace qf {

namespace {

constexpr int32_t kAboveCentreTwips = 700;

}  // namespace

SearchWindow::SearchWindow(QWidget* main_window, QWidget* list)
    : QDialog(main_window,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      main_window_(main_window),
      list_(list) {
    setObjectName(QStringLiteral("searching"));
    setWindowTitle(QString::fromUtf8(kSearchTitle));
    frame_ = new QGroupBox(this);
    label_ = new QLabel(QString::fromUtf8(kSearchingLabel), frame_);
    label_->setObjectName(QStringLiteral("Label1"));
    label_->setTextFormat(Qt::PlainText);
    label_->setMinimumWidth(label_->fontMetrics().horizontalAdvance(label_->text()) + 24);
    auto* inner = new QVBoxLayout(frame_);
    inner->addWidget(label_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame_);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

std::string SearchWindow::ask_search_term(const std::string& prompt, const std::string& title,
                                          const std::string& default_text) {
    return input_box(main_window_, message_box_text(prompt).toStdString(), title, default_text);
}

void SearchWindow::show_window() {
    set_label(kSearchingLabel);
    adjustSize();
    if (main_window_ != nullptr && main_window_->isVisible()) {
        const QRect main = main_window_->frameGeometry();
        const QSize own = frameGeometry().size();
        const int up = twips_to_pixels(kAboveCentreTwips, 1440.0 / std::max(1, logicalDpiY()));
        move(main.left() + (main.width() - own.width()) / 2,
             main.top() + (main.height() - own.height()) / 2 - up);
    }
    show();
    raise();
    activateWindow();
}

void SearchWindow::hide_window() {
    hide();
    // The window asks for the focus when it shows, and the window system carries that out only
    // once the window is on screen: for a search that ends at once, that can be after the window
    // is hidden again, and Qt then takes the hidden window for the one that has the keyboard,
    // so that every key of the main window goes to it. Giving up the native window ends a
    // pending request and any such record with it; the next search makes a new one.
    if (testAttribute(Qt::WA_WState_Created)) destroy();
}

void SearchWindow::set_label(const std::string& text) { label_->setText(QString::fromStdString(text)); }

void SearchWindow::take_focus() {
    if (!isVisible()) return;
    raise();
    activateWindow();
}

void SearchWindow::focus_list() {
    if (main_window_ != nullptr) main_window_->activateWindow();
    if (list_ != nullptr) list_->setFocus(Qt::OtherFocusReason);
}

void SearchWindow::show_search_message(const std::string& text) {
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(kSearchTitle), message_box_text(text),
                    QMessageBox::Ok,
                    main_window_ != nullptr && main_window_->isVisible() ? main_window_.data() : nullptr);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void SearchWindow::done(int result) {
    // The user's close ends the search after the row it is reading; the window just hides. Esc
    // and the close box both come here (a dialog closes through reject()), so neither leaves a
    // hidden search running.
    if (search_ != nullptr && isVisible()) search_->window_closed();
    QDialog::done(result);
}

void SearchWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow() && search_ != nullptr)
        search_->window_lost_focus();
}

}  // namespace qf
