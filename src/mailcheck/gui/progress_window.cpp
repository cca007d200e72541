#include "mailcheck/gui/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QStringList>
#include <algorithm>

#include "platform/gui/plain_label.h"
#include "platform/gui/plain_text.h"
#include "platform/gui/tray.h"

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
    // The window's own icon: the tray's picture for mail waiting on a server.
    setWindowIcon(tray_picture_icon(TrayPicture::mail_waiting));

    frame_caption_ = label_caption_ = qt_text(kProgressIdleCaption);
    frame_ = new QGroupBox(frame_caption_, this);
    frame_->setObjectName("Frame1");
    frame_->setGeometry(to_pixels(45), 0, to_pixels(3165), to_pixels(645));

    label_ = new PlainLabel(label_caption_, frame_);  // the account's name is shown here
    label_->setObjectName("Label1");
    label_->setAlignment(Qt::AlignCenter);
    QFont font("Arial");
    font.setPointSizeF(9.75);
    font.setBold(true);
    label_->setFont(font);
    // As tall as the font needs (accents over capitals included), centred where the design has it.
    const int label_height = std::max(to_pixels(240), label_->fontMetrics().height() + 2);
    label_->setGeometry(to_pixels(135), to_pixels(270 + 120) - label_height / 2, to_pixels(2895),
                        label_height);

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

void ProgressWindow::set_frame_caption(std::string_view text) {
    frame_caption_ = qt_text(text);
    fit_captions();
}

void ProgressWindow::set_label_caption(std::string_view text) {
    label_caption_ = qt_text(text);
    fit_captions();
}

void ProgressWindow::fit_captions() {
    // An account's name can be far longer than the window is wide: the middle gives way, so that
    // both ends stay readable, and the whole text is in the tip.
    const int title_room = frame_->width() - 2 * frame_->fontMetrics().averageCharWidth();
    const QString title = frame_->fontMetrics().elidedText(frame_caption_, Qt::ElideMiddle, title_room);
    frame_->setTitle(plain_caption(title));
    const QString label = label_->fontMetrics().elidedText(label_caption_, Qt::ElideMiddle, label_->width());
    set_plain_text(label_, label);
    QStringList tip;
    if (title != frame_caption_) tip << frame_caption_;
    if (label != label_caption_) tip << label_caption_;
    set_plain_tip(this, tip.join(QLatin1Char('\n')));
}

std::string ProgressWindow::cancel_state() const { return cancelcheck_->text().toStdString(); }

void ProgressWindow::set_cancel_state(std::string_view text) { cancelcheck_->setText(qt_text(text)); }

void ProgressWindow::show_over(const TwipsRect& outer) {
    const TwipsRect place = progress_window_place(outer);
    move(to_pixels(place.left), to_pixels(place.top));
    show();
    // In front of the main window it is placed over, whatever the window manager does with a
    // new tool window.
    raise();
    activateWindow();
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
    // A message box the check opened (a failed log-on) keeps the focus until it is answered.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() && keep_focus_while_ &&
        keep_focus_while_() && QApplication::activeModalWidget() == nullptr) {
        raise();
        activateWindow();
    }
}

}  // namespace qf
