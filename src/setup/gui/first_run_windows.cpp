/*
 * Builds the Qt windows of the first run and the view that drives them. These are a detecting
 * window shown while hosts are probed, a ready notice that explains the tray pictures, and
 * QtFirstRunView, which answers the first-run view with message boxes, an input box and these two
 * windows. QtFirstRunView reaches the rest of the program through FirstRunWindowHooks, checking
 * each callback before it calls it, and opens links through the DesktopLauncher it holds by
 * reference. It owns one parentless DetectingWindow, created on first use by any of its detecting
 * methods and deleted in its destructor.
 */
#include "setup/gui/first_run_windows.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "core/window_limits.h"
#include "platform/desktop_launcher.h"
#include "platform/gui/message_boxes.h"
#include "platform/gui/screen_fit.h"
#include "platform/gui/tray.h"

namespace qf {

namespace {

// Converts twips to pixels at the widget's logical DPI, falling back to 96 when the DPI reads zero
// or less; at 96 DPI that is 15 twips per pixel.
int px(const QWidget* w, int twips) {
    const double dpi = w->logicalDpiX() > 0 ? w->logicalDpiX() : 96.0;
    return twips_to_pixels(twips, 1440.0 / dpi);
}

// Centres on the whole screen geometry, task bars included, using the widget's current size: on a
// 1920 by 1080 screen, a 400 by 300 window gets its top-left at 760, 390.
void centre_on_screen(QWidget* w) {
    const QScreen* screen = w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->geometry();
    w->move(area.left() + (area.width() - w->width()) / 2, area.top() + (area.height() - w->height()) / 2);
}

// A null or hidden parent becomes null, and the box that uses it is then parentless.
QWidget* shown(QWidget* w) { return w != nullptr && w->isVisible() ? w : nullptr; }

}  // namespace

// ---- the detecting window ------------------------------------------------------------------------

// The windows are laid out at their designed sizes as the smallest they get; with a larger font
// their labels grow instead of losing their last lines.
namespace {

QLabel* wrapped_label(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

DetectingWindow::DetectingWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("detecting"));
    setWindowTitle(QString::fromLatin1(kDetectingCaption));
    setWindowIcon(tray_picture_icon(TrayPicture::idle));
    // The minimum sizes are given in twips and converted at this window's DPI.
    setMinimumSize(px(this, 5790), px(this, 1155));
    auto* layout = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("Image1"));
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->addWidget(wrapped_label(this, "Label1", QString::fromLatin1(kDetectingLine1)));
    texts->addWidget(wrapped_label(this, "Label2", QString::fromLatin1(kDetectingLine2)));
    // Names a host asked for: outside text, shown as plain text.
    status_ = wrapped_label(this, "lblStatus", {});
    // Stays hidden until set_status gives it text.
    status_->hide();
    texts->addWidget(status_);
    layout->addLayout(texts, 1);
    // adjustSize applies the layout's size now, so the window's size is known before
    // show_detecting centres it.
    adjustSize();
}

void DetectingWindow::set_status(const std::string& text) {
    status_->setText(QString::fromStdString(text));
    // An empty text hides the line again.
    status_->setVisible(!text.empty());
}

std::string DetectingWindow::status() const { return status_->text().toStdString(); }

std::string DetectingWindow::caption() const { return windowTitle().toStdString(); }

void DetectingWindow::set_caption(const std::string& text) { setWindowTitle(QString::fromStdString(text)); }

void DetectingWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The user's input stays on this window while the probes run.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) activateWindow();
}

// ---- the ready notice ----------------------------------------------------------------------------

ReadyNotice::ReadyNotice(const std::string& web_site, QWidget* parent, const std::string& help_page,
                         std::function<void(const std::string&)> open)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("Tutorial"));
    setWindowTitle(QString::fromLatin1(kReadyCaption));
    setMinimumSize(px(this, 6960), px(this, 4230));
    auto* grid = new QGridLayout(this);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);

    QLabel* title =
        wrapped_label(this, "Label1", QStringLiteral("Quillfen is now ready to start stopping spam!"));
    QFont bold(QStringLiteral("Arial"));
    bold.setPointSizeF(11.25);
    bold.setBold(true);
    title->setFont(bold);
    title->setAlignment(Qt::AlignHCenter);
    grid->addWidget(title, 0, 0, 1, 2);

    const auto picture = [this](const char* name, TrayPicture which, const char* caption_name,
                                const char* caption) {
        auto* box = new QVBoxLayout;
        auto* image = new QLabel(this);
        image->setObjectName(QString::fromLatin1(name));
        image->setAlignment(Qt::AlignCenter);
        image->setPixmap(tray_picture_icon(which).pixmap(32, 32));
        box->addWidget(image);
        QLabel* text = wrapped_label(this, caption_name, QString::fromLatin1(caption));
        text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        box->addWidget(text);
        box->addStretch(1);
        return box;
    };
    auto* left_top = new QVBoxLayout;
    left_top->addWidget(wrapped_label(
        this, "Label3",
        QStringLiteral(
            "Every few minutes Quillfen will check your inbox for new messages. If it finds any spam, "
            "it's moved to the 'Intercepted Spam' list for your later examination.")));
    left_top->addWidget(
        wrapped_label(this, "Label5",
                      QStringLiteral("When Quillfen is busy checking your inbox for new spam, it will "
                                     "display a checkmark over its icon in the system tray.")));
    grid->addLayout(left_top, 1, 0);
    grid->addLayout(picture("Image2", TrayPicture::checking, "Label2",
                            "Quillfen checking for new mail and removing spam."),
                    1, 1);
    auto* left_bottom = new QVBoxLayout;
    left_bottom->addWidget(wrapped_label(
        this, "Label6",
        QStringLiteral("Whenever a new non-spam email is received, a small envelope will be displayed.")));
    const QString help_line = QStringLiteral(" for help on optimizing Quillfen's performance.  ");
    const QString spam_line =
        QStringLiteral("Most users find that Quillfen can eliminate the vast majority of their spam!");
    QLabel* visit = nullptr;
    // The visit line takes one of three forms: the web site as plain text, a link to the bundled
    // help when there is no web site, or the spam sentence alone when there is neither.
    if (!web_site.empty()) {
        visit = wrapped_label(
            this, "Label8",
            QStringLiteral("Visit ") + QString::fromStdString(web_site) + help_line + spam_line);
    } else if (!help_page.empty()) {
        // No web site: the help pages that came with the program take its place.
        visit = wrapped_label(this, "Label8",
                              QStringLiteral("Visit <a href=\"help\">Quillfen's help pages</a>") +
                                  help_line.toHtmlEscaped() + spam_line.toHtmlEscaped());
        // Rich text is used only in this branch, where the fixed texts are HTML-escaped; the web
        // site branch keeps plain text, so the address shows as given rather than as a link.
        visit->setTextFormat(Qt::RichText);
        visit->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // The link's own href is not used: each activation passes help_page to open, provided one
        // was given.
        connect(visit, &QLabel::linkActivated, this, [help_page, open](const QString&) {
            if (open) open(help_page);
        });
    } else {
        visit = wrapped_label(this, "Label8", spam_line);
    }
    left_bottom->addWidget(visit);
    grid->addLayout(left_bottom, 2, 0);
    grid->addLayout(picture("Image1", TrayPicture::mail_waiting, "Label4",
                            "Quillfen indicating that new non-spam email is waiting."),
                    2, 1);

    without_tray_ = wrapped_label(this, "LabelNoTray", QString::fromLatin1(kReadyWithoutTray));
    // Shown only by tell_where_without_tray.
    without_tray_->hide();
    grid->addWidget(without_tray_, 3, 0, 1, 2);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("cmdOK"));
    // OK is the default, so Enter closes the notice.
    ok->setDefault(true);
    ok->setMinimumSize(px(this, 1575), px(this, 435));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    grid->addWidget(ok, 4, 0, 1, 2, Qt::AlignHCenter);
    // As large as the wrapped texts need at the width they get (a larger font makes the notice
    // taller, not its last lines lost), within the screen.
    keep_fitted_to_screen(this);
    centre_on_screen(this);
}

void ReadyNotice::tell_where_without_tray() {
    without_tray_->show();
    // The notice's size follows its texts: take the new size now, so that it is centred at it.
    QEvent grown(QEvent::LayoutRequest);
    // sendEvent delivers the layout request synchronously, so the layout resizes the notice before
    // centre_on_screen reads its size; a posted event would arrive only after the centring.
    QCoreApplication::sendEvent(this, &grown);
    centre_on_screen(this);
}

// ---- the boxes -------------------------------------------------------------------------------------

QtFirstRunView::QtFirstRunView(DesktopLauncher& launcher, FirstRunWindowHooks hooks)
    : launcher_(launcher), hooks_(std::move(hooks)) {}

// The detecting window has no Qt parent, so nothing else deletes it.
QtFirstRunView::~QtFirstRunView() { delete detecting_; }

void QtFirstRunView::bring_main_window_to_front() {
    if (hooks_.bring_main_window_to_front) hooks_.bring_main_window_to_front();
}

void QtFirstRunView::show_main_window() {
    if (hooks_.show_main_window) hooks_.show_main_window();
}

namespace {

int run_box(QWidget* parent, QMessageBox::Icon icon, const std::string& text, const std::string& title,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    // The parent goes through shown(), so a hidden parent leaves the box parentless.
    QMessageBox box(icon, QString::fromStdString(title), message_box_text(text), buttons, shown(parent));
    // Plain text, so the message is never read as markup.
    box.setTextFormat(Qt::PlainText);
    if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
    // Returns the standard button that ended the box; callers compare it with Ok or Yes, so any
    // other answer reads as false.
    return box.exec();
}

}  // namespace

void QtFirstRunView::show_message(const std::string& text, const std::string& title) {
    // Without a parent hook the box has no parent.
    run_box(hooks_.parent ? hooks_.parent() : nullptr, QMessageBox::Information, text, title, QMessageBox::Ok,
            QMessageBox::Ok);
}

bool QtFirstRunView::ask_ok_cancel(const std::string& text, const std::string& title) {
    return run_box(hooks_.parent ? hooks_.parent() : nullptr, QMessageBox::Question, text, title,
                   QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok;
}

bool QtFirstRunView::ask_yes_no(const std::string& text, const std::string& title) {
    return run_box(hooks_.parent ? hooks_.parent() : nullptr, QMessageBox::Question, text, title,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

void QtFirstRunView::show_ready_notice() {
    ReadyNotice notice(hooks_.web_site, shown(hooks_.parent ? hooks_.parent() : nullptr), hooks_.help_page,
                       [this](const std::string& url) { open_url(url); });
    // A missing tray hook counts as a tray being available, so the extra line shows only when the
    // hook reports no tray.
    if (hooks_.tray_available && !hooks_.tray_available()) notice.tell_where_without_tray();
    // Blocks until the notice is dismissed; the notice lives on the stack and is destroyed when
    // this returns.
    notice.exec();
}

void QtFirstRunView::open_url(const std::string& url) {
    launcher_.open_url(QUrl(QString::fromStdString(url)));
}

void QtFirstRunView::close_options_dialog() {
    if (hooks_.close_options_dialog) hooks_.close_options_dialog();
}

std::string QtFirstRunView::ask_address(const std::string& prompt, const std::string& title) {
    // The shared input box, with an empty default text.
    return input_box(hooks_.parent ? hooks_.parent() : nullptr, prompt, title, "");
}

void QtFirstRunView::show_detecting() {
    // Created on first use with no parent; set_detecting_status and detecting_caption create it
    // the same way, so any of the three may be called first.
    if (detecting_ == nullptr) detecting_ = new DetectingWindow(nullptr);
    // The caption is reset on each show, replacing any caption set through detecting_caption.
    detecting_->set_caption(kDetectingCaption);
    // Centred before it is shown, at the size adjustSize gave it in its constructor.
    centre_on_screen(detecting_);
    detecting_->show();
}

void QtFirstRunView::hide_detecting() {
    if (detecting_ == nullptr) return;
    detecting_->hide();
    // Clears the status, so the next show does not start with the last host's line.
    detecting_->set_status("");
}

void QtFirstRunView::set_detecting_status(const std::string& text) {
    if (detecting_ == nullptr) detecting_ = new DetectingWindow(nullptr);
    detecting_->set_status(text);
}

DetectingCaption& QtFirstRunView::detecting_caption() {
    if (detecting_ == nullptr) detecting_ = new DetectingWindow(nullptr);
    // Returns the window as its DetectingCaption base; the reference stays valid until this view
    // is destroyed.
    return *detecting_;
}

}  // namespace qf
