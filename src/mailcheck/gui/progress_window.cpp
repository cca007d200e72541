#include "mailcheck/gui/progress_window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>

namespace qf {

namespace {

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

ProgressWindow::ProgressWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("spamcheck");
    setWindowTitle("Quillfen");

    frame_ = new QGroupBox(qt_text(kProgressIdleCaption), this);
    frame_->setObjectName("Frame1");
    frame_->setGeometry(to_pixels(45), 0, to_pixels(3165), to_pixels(645));

    label_ = new QLabel(qt_text(kProgressIdleCaption), frame_);
    label_->setObjectName("Label1");
    label_->setTextFormat(Qt::PlainText);  // the account's name is shown here
    label_->setAlignment(Qt::AlignCenter);
    QFont font("Arial");
    font.setPointSizeF(9.75);
    font.setBold(true);
    label_->setFont(font);
    label_->setGeometry(to_pixels(135), to_pixels(270), to_pixels(2895), to_pixels(240));

    cancelcheck_ = new QLabel("Label2", frame_);
    cancelcheck_->setObjectName("cancelcheck");
    cancelcheck_->setTextFormat(Qt::PlainText);
    cancelcheck_->setGeometry(to_pixels(2295), 0, to_pixels(555), to_pixels(195));
    cancelcheck_->hide();
    cancelcheck_->setAttribute(Qt::WA_DontShowOnScreen);

    setFixedSize(to_pixels(kProgressWindowWidth), to_pixels(645));
}

int ProgressWindow::to_pixels(int32_t twips) const {
    const QScreen* s = screen();
    const double dpi = s != nullptr ? s->logicalDotsPerInch() : 96.0;
    return static_cast<int>(twips * dpi / 1440.0 + 0.5);
}

void ProgressWindow::set_frame_caption(std::string_view text) { frame_->setTitle(qt_text(text)); }

void ProgressWindow::set_label_caption(std::string_view text) { label_->setText(qt_text(text)); }

std::string ProgressWindow::cancel_state() const { return cancelcheck_->text().toStdString(); }

void ProgressWindow::set_cancel_state(std::string_view text) { cancelcheck_->setText(qt_text(text)); }

void ProgressWindow::show_over(const TwipsRect& outer) {
    const TwipsRect place = progress_window_place(outer);
    move(to_pixels(place.left), to_pixels(place.top));
    show();
}

void ProgressWindow::hide_window() { hide(); }

bool ProgressWindow::is_shown() const { return isVisible(); }

void ProgressWindow::closeEvent(QCloseEvent* event) {
    set_cancel_state(kCancelYes);
    hide();
    event->ignore();
}

void ProgressWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() && keep_focus_while_ &&
        keep_focus_while_()) {
        raise();
        activateWindow();
    }
}

}  // namespace qf
