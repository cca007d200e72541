/*
 * Builds the account dialog's widgets in code and passes every user action to an attached
 * AccountConfig through member-function pointers. The logic reads and drives the controls through
 * the AccountDialogView overrides. add_field, add_tick and add_button register each control in
 * fields_, ticks_ or buttons_ as it is created, and the later accessors look them up there with
 * at(). Each handler first checks logic_, so events before attach() do nothing, except that Enter
 * is still consumed and closing falls back to plain QDialog::reject. Escape, the title bar and
 * Cancel all go to the logic, which ends the dialog through hide_dialog or close_dialog.
 */
#include "setup/gui/account_config_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>
#include <algorithm>

#include "core/window_limits.h"
#include "platform/gui/message_boxes.h"
#include "platform/gui/plain_text.h"
#include "platform/gui/row_delegate.h"
#include "setup/gui/password_prompt.h"

namespace qf {

namespace {

// The dialog's minimum width in twips; the constructor converts it to pixels with a
// twips-per-pixel ratio of 1440 over the logical DPI.
constexpr int32_t kWidthTwips = 4680;
// set_frame applies this sheet to mark a frame in error, and frame_in_error tests for it by exact
// string comparison, so both must keep using this one constant.
const QString kErrorTitleStyle = QStringLiteral("QGroupBox::title { color: rgb(192, 0, 0); }");

// Labels are plain text, so no caption is read as rich-text markup.
QLabel* label(const char* text, QWidget* parent) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The width `field` needs to show `text` whole: the text, the two pixels the field keeps free on
// each side of it, the cursor after it, and the frame the style draws around it.
int field_width_for(const QLineEdit* field, const QString& text) {
    QStyleOptionFrame option;
    option.initFrom(field);
    // The option is filled in the way the style sees a sunken, framed line edit, so
    // sizeFromContents below adds the same frame the field will draw.
    option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QMargins margins = field->textMargins();
    // A style that reports a zero cursor width still gets one pixel counted for the cursor.
    const int cursor = std::max(1, field->style()->pixelMetric(QStyle::PM_TextCursorWidth, &option, field));
    const int inner =
        field->fontMetrics().horizontalAdvance(text) + 2 * 2 + margins.left() + margins.right() + cursor;
    // The content size is the computed inner width by the text row's height; the style grows it by
    // its frame and padding, and only the resulting width is used.
    return field->style()
        ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(inner, field->fontMetrics().height()), field)
        .width();
}

}  // namespace

// Each field is a child of the dialog and is recorded under its AccountField, which text(),
// set_text() and focus() rely on; a second call with the same key replaces the map entry, while
// the first field stays a child.
QLineEdit* AccountConfigWindow::add_field(AccountField f, const char* name, bool password) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromUtf8(name));
    if (password) e->setEchoMode(QLineEdit::Password);
    fields_[f] = e;
    return e;
}

// Same registration as add_field, keyed by AccountTick for checked() and set_checked().
QCheckBox* AccountConfigWindow::add_tick(AccountTick t, const char* name, const char* caption) {
    auto* c = new QCheckBox(QString::fromUtf8(caption), this);
    c->setObjectName(QString::fromUtf8(name));
    ticks_[t] = c;
    return c;
}

// handler is a pointer to an AccountConfig member and is called on whatever logic_ is attached at
// click time, so buttons can be built before attach().
QPushButton* AccountConfigWindow::add_button(const char* name, const char* caption,
                                             void (AccountConfig::*handler)()) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    b->setObjectName(QString::fromUtf8(name));
    // Enter belongs to the dialog's own rule (OK from the filled password box), never to a button.
    b->setAutoDefault(false);
    b->setDefault(false);
    connect(b, &QPushButton::clicked, this, [this, handler] {
        if (logic_ != nullptr) (logic_->*handler)();
    });
    // buttons_ is the list that set_busy disables and offer_help_pages searches by object name.
    buttons_.push_back(b);
    return b;
}

// The window flags ask for a title bar without the default window buttons; a close request from
// the system still arrives through closeEvent.
AccountConfigWindow::AccountConfigWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("account_config"));
    setWindowTitle(QString::fromUtf8(kAccountDialogCaption));
    setModal(true);

    // Identity.
    auto* identity = new QGroupBox(QStringLiteral("Identity"), this);
    identity->setObjectName(QStringLiteral("fraSample1"));
    auto* g1 = new QGridLayout(identity);
    g1->addWidget(label("Account Description", identity), 0, 0);
    g1->addWidget(add_field(AccountField::account_name, "account_name"), 0, 1);
    // The address beside the description: one row less keeps the dialog within a 768 pixel high
    // screen with a large font.
    g1->addWidget(label("E-mail Address", identity), 0, 2);
    QLineEdit* email = add_field(AccountField::email, "email");
    // The toolkit's field holds about seventeen narrow letters, which cuts off the end of an
    // ordinary address: it shows one of kAddressRoomFor's length whole, in the font in use.
    email->setMinimumWidth(field_width_for(email, QString::fromLatin1(kAddressRoomFor)));
    g1->addWidget(email, 0, 3);

    // POP3.
    frame2_ = new QGroupBox(QString::fromUtf8(kPopFrameCaption), this);
    frame2_->setObjectName(QStringLiteral("Frame2"));
    auto* g2 = new QGridLayout(frame2_);
    g2->addWidget(label("POP3 Server", frame2_), 0, 0);
    // Fields in the POP3 and SMTP frames span columns 1 and 2, so the three buttons of the last
    // row line up beneath the label and field columns.
    g2->addWidget(add_field(AccountField::pop_server, "pop_server"), 0, 1, 1, 2);
    g2->addWidget(label("Account Name", frame2_), 1, 0);
    g2->addWidget(add_field(AccountField::pop_logon, "pop_logon"), 1, 1, 1, 2);
    g2->addWidget(label("Password", frame2_), 2, 0);
    g2->addWidget(add_field(AccountField::pop_password, "pop_password", true), 2, 1, 1, 2);
    g2->addWidget(add_tick(AccountTick::POP_SSL, "POP_SSL", "Requires SSL"), 3, 0);
    g2->addWidget(add_tick(AccountTick::pop_secure, "pop_secure", "Secure Authentication"), 3, 1, 1, 2);
    // Command1 is the button that offer_help_pages shows or hides along with the password help.
    g2->addWidget(add_button("Command1", kWhyPasswordButton, &AccountConfig::why_password), 4, 0);
    g2->addWidget(add_button("pop_advanced", "Advanced", &AccountConfig::pop_advanced), 4, 1);
    g2->addWidget(add_button("test_pop", "POP3 Test", &AccountConfig::test_pop_settings), 4, 2);

    // SMTP.
    frame1_ = new QGroupBox(QString::fromUtf8(kSmtpFrameCaption), this);
    frame1_->setObjectName(QStringLiteral("Frame1"));
    auto* g3 = new QGridLayout(frame1_);
    g3->addWidget(label("SMTP Server", frame1_), 0, 0);
    g3->addWidget(add_field(AccountField::smtp_server, "smtp_server"), 0, 1, 1, 2);
    label9_ = label("Account Name", frame1_);
    label9_->setObjectName(QStringLiteral("Label9"));
    g3->addWidget(label9_, 1, 0);
    g3->addWidget(add_field(AccountField::smtp_logon, "smtp_logon"), 1, 1, 1, 2);
    label7_ = label("Password", frame1_);
    label7_->setObjectName(QStringLiteral("Label7"));
    g3->addWidget(label7_, 2, 0);
    g3->addWidget(add_field(AccountField::smtp_password, "smtp_password", true), 2, 1, 1, 2);
    g3->addWidget(add_tick(AccountTick::SMTP_SSL, "SMTP_SSL", "Requires SSL"), 3, 0);
    g3->addWidget(add_tick(AccountTick::smtp_auth, "smtp_auth", "Requires Authentication"), 3, 1, 1, 2);
    QCheckBox* secure = add_tick(AccountTick::smtp_secure, "smtp_secure", "Requires Secure Authentication");
    // This tick stays hidden, yet it is registered in ticks_, so checked() and set_checked() still
    // reach it, and set_smtp_logon_enabled toggles its enabled state along with the logon
    // controls.
    secure->setVisible(false);
    secure->setEnabled(false);
    // Spans all three columns, since its caption is the longest in the frame.
    g3->addWidget(add_tick(AccountTick::changesender, "changesender",
                           "Recover messages as if sent from my own email address"),
                  4, 0, 1, 3);
    g3->addWidget(add_button("autosmtp", "Detect SMTP Server", &AccountConfig::detect_smtp_server), 5, 0);
    g3->addWidget(add_button("smtp_advanced", "Advanced", &AccountConfig::smtp_advanced), 5, 1);
    g3->addWidget(add_button("Test_Smtp", "SMTP Test", &AccountConfig::test_smtp_settings), 5, 2);

    // The bottom row.
    auto* bottom = new QHBoxLayout;
    // Found again by its object name "Help" in offer_help_pages.
    bottom->addWidget(add_button("Help", "Account Settings Help", &AccountConfig::help));
    bottom->addStretch();
    // OK and Cancel only call the logic; neither accepts nor rejects the dialog itself.
    bottom->addWidget(add_button("cmdOK", "OK", &AccountConfig::save_account));
    bottom->addWidget(add_button("cmdCancel", "Cancel", &AccountConfig::cancel_account_dialog));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(identity);
    layout->addWidget(frame2_);
    layout->addWidget(frame1_);
    layout->addLayout(bottom);
    // Twips per pixel is 1440 over the logical DPI, which is 15 at 96 DPI; the max keeps a zero
    // DPI from dividing by zero.
    setMinimumWidth(twips_to_pixels(kWidthTwips, 1440.0 / std::max(1, logicalDpiX())));
    // SetFixedSize makes the dialog take its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The ticks' click behaviours: the user's clicks only (the logic runs them itself for ticks
    // it sets).
    const auto on_click = [this](AccountTick t, void (AccountConfig::*handler)()) {
        // These connect to clicked rather than toggled: set_checked() changes the state without
        // emitting clicked.
        connect(ticks_.at(t), &QCheckBox::clicked, this, [this, handler] {
            if (logic_ != nullptr) (logic_->*handler)();
        });
    };
    on_click(AccountTick::POP_SSL, &AccountConfig::pop_ssl_clicked);
    on_click(AccountTick::SMTP_SSL, &AccountConfig::smtp_ssl_clicked);
    on_click(AccountTick::smtp_auth, &AccountConfig::smtp_auth_clicked);
    // The dialog filters the POP3 password field's events so that it can report when the field
    // loses focus; see eventFilter.
    fields_.at(AccountField::pop_password)->installEventFilter(this);

    // Only the first five fields get an explicit tab order; the other controls keep the order in
    // which they were created.
    setTabOrder(fields_.at(AccountField::account_name), fields_.at(AccountField::email));
    setTabOrder(fields_.at(AccountField::email), fields_.at(AccountField::pop_server));
    setTabOrder(fields_.at(AccountField::pop_server), fields_.at(AccountField::pop_logon));
    setTabOrder(fields_.at(AccountField::pop_logon), fields_.at(AccountField::pop_password));
    // The SMTP logon controls start disabled; the logic enables them through this same method.
    set_smtp_logon_enabled(false);
}

// at() throws std::out_of_range for a field that the constructor did not create; the same holds
// for every accessor below.
std::string AccountConfigWindow::text(AccountField f) const { return fields_.at(f)->text().toStdString(); }

void AccountConfigWindow::set_text(AccountField f, const std::string& text) {
    fields_.at(f)->setText(QString::fromStdString(text));
}

bool AccountConfigWindow::checked(AccountTick t) const { return ticks_.at(t)->isChecked(); }

void AccountConfigWindow::set_checked(AccountTick t, bool on) { ticks_.at(t)->setChecked(on); }

bool AccountConfigWindow::description_enabled() const {
    return fields_.at(AccountField::account_name)->isEnabled();
}

void AccountConfigWindow::set_description_enabled(bool on) {
    fields_.at(AccountField::account_name)->setEnabled(on);
}

// The two labels are disabled with their fields, so the whole logon area greys out together.
void AccountConfigWindow::set_smtp_logon_enabled(bool on) {
    fields_.at(AccountField::smtp_logon)->setEnabled(on);
    fields_.at(AccountField::smtp_password)->setEnabled(on);
    label9_->setEnabled(on);
    label7_->setEnabled(on);
    ticks_.at(AccountTick::smtp_secure)->setEnabled(on);
}

void AccountConfigWindow::set_frame(AccountFrame f, const std::string& caption, bool error) {
    // frame() returns frame2_ for pop and frame1_ for any other value. The caption may use the
    // frame's width less two average characters: a 300 pixel frame whose font averages 7 pixels a
    // character leaves 286 pixels before the middle is elided.
    QGroupBox* box = frame(f);
    // A server's error text can be far longer than the frame is wide: its middle gives way and the
    // tip holds it whole.
    const QString full = QString::fromStdString(caption);
    // Only a laid-out frame knows its width; the captions set before the dialog shows are its own.
    const QString shown = box->isVisible()
                              ? elided_middle(box->fontMetrics(), full,
                                              box->width() - 2 * box->fontMetrics().averageCharWidth())
                              : full;
    // The caption can hold a server's words: shown as they are, in the title and in the tip.
    box->setTitle(plain_caption(shown));
    // The tip is cleared when the caption fits, so a tip left from an earlier, longer caption does
    // not linger.
    set_plain_tip(box, shown == full ? QString() : full);
    // Any other stylesheet on the box is replaced here, in both the error and the normal case.
    box->setStyleSheet(error ? kErrorTitleStyle : QString());
}

// Sets only the tip; the title stays as set_frame left it.
void AccountConfigWindow::set_frame_whole_text(AccountFrame f, const std::string& text) {
    set_plain_tip(frame(f), QString::fromStdString(text));
}

bool AccountConfigWindow::frame_in_error(AccountFrame f) const {
    return frame(f)->styleSheet() == kErrorTitleStyle;
}

void AccountConfigWindow::focus(AccountField f) { fields_.at(f)->setFocus(Qt::OtherFocusReason); }

std::optional<std::string> AccountConfigWindow::focused_text() const {
    // The dialog's own focus, which is the application's while the dialog is the active window.
    auto* edit = qobject_cast<QLineEdit*>(focusWidget());
    // Returns nothing, rather than an empty string, when focus is on a tick, a button or nowhere.
    if (edit == nullptr) return std::nullopt;
    return edit->text().toStdString();
}

// exec() blocks in a local event loop until done() is called.
void AccountConfigWindow::show_modal() { exec(); }

// done() bypasses the reject() override below, so ending the dialog from the logic does not call
// cancel_account_dialog again.
void AccountConfigWindow::hide_dialog() { done(QDialog::Rejected); }

void AccountConfigWindow::close_dialog() { done(QDialog::Accepted); }

void AccountConfigWindow::set_busy(bool busy) {
    // Repeated calls with the same value stop here, which keeps the application's override cursor
    // stack balanced: each setOverrideCursor is matched by exactly one restoreOverrideCursor.
    if (busy == busy_) return;
    busy_ = busy;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
    // Every registered button, including OK, Cancel and Help, is disabled while busy; fields and
    // ticks stay enabled.
    for (QPushButton* b : buttons_) b->setEnabled(!busy);
}

void AccountConfigWindow::show_message(const std::string& text) { show_message_box(this, text); }

void AccountConfigWindow::show_failure(const std::string& text) { show_failure_box(this, text); }

bool AccountConfigWindow::ask_yes_no(const std::string& text) { return ask_yes_no_box(this, text); }

std::string AccountConfigWindow::input_box(const std::string& prompt, const std::string& title,
                                           const std::string& default_text) {
    return qf::input_box(this, prompt, title, default_text);
}

void AccountConfigWindow::offer_help_pages(bool account_help, bool password_help) {
    // Kept for ask_for_password, which passes it to the password prompt.
    password_help_ = password_help;
    for (QPushButton* b : buttons_) {
        // The names matched here must stay the object names given to these buttons in the
        // constructor.
        if (b->objectName() == QLatin1String("Help")) b->setVisible(account_help);
        if (b->objectName() == QLatin1String("Command1")) b->setVisible(password_help);
    }
}

PasswordPromptAnswer AccountConfigWindow::ask_for_password() {
    PasswordPrompt prompt(this, password_help_);
    return prompt.ask();
}

// When logic is attached, the dialog stays open here unless the logic ends it through hide_dialog
// or close_dialog.
void AccountConfigWindow::reject() {
    // Escape and every other way of dismissing the dialog are its Cancel.
    if (logic_ != nullptr) {
        logic_->cancel_account_dialog();
    } else {
        QDialog::reject();
    }
}

void AccountConfigWindow::keyPressEvent(QKeyEvent* event) {
    // F1 opens help only when logic is attached; otherwise it falls through to QDialog's handling.
    if (logic_ != nullptr && event->key() == Qt::Key_F1) {
        logic_->help();
        return;
    }
    // Return and Enter are consumed even without logic, so QDialog never presses a default button;
    // Escape falls through to QDialog, which calls reject().
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (logic_ != nullptr) logic_->enter_pressed();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AccountConfigWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open; whether it closes is up to the logic, which is
    // reached through reject().
    event->ignore();
    reject();
}

void AccountConfigWindow::showEvent(QShowEvent* event) {
    // The base class runs first, so the window is already shown when activated() runs.
    QDialog::showEvent(event);
    if (logic_ != nullptr) logic_->activated();
}

bool AccountConfigWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == fields_.at(AccountField::pop_password) && event->type() == QEvent::FocusOut &&
        logic_ != nullptr)
        logic_->pop_password_lost_focus();
    // The filter only observes: it returns the base result, so the field still receives its
    // focus-out.
    return QDialog::eventFilter(watched, event);
}

}  // namespace qf
