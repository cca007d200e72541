/*
 * Builds the modal window that shows one message read-only and turns its buttons into a one-word
 * answer. Recover and Delete set answer_ and accept. Close, Esc and the close box all end in
 * reject() and leave answer_ empty. QtMessageWindow::showpreview makes a fresh window for each
 * call, fills it, runs it with exec() and returns that answer, so no answer carries over from an
 * earlier message.
 */
#include "archive/gui/message_window.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace qf {

namespace {

// Each header value sits in a read-only, frameless line edit that carries the field's name as its
// object name.
QLineEdit* field(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    edit->setReadOnly(true);
    edit->setFrame(false);
    return edit;
}

}  // namespace

MessageWindow::MessageWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("preview"));
    setWindowTitle(QString::fromUtf8(kMessageWindowCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);
    from_ = field("From", this);
    to_ = field("To", this);
    subject_ = field("Subject", this);
    body_ = new QPlainTextEdit(this);
    body_->setObjectName(QStringLiteral("body"));
    body_->setReadOnly(true);
    body_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    spambin_ = new QLabel(this);
    spambin_->setObjectName(QStringLiteral("spambin"));
    spambin_->setTextFormat(Qt::PlainText);
    // The label receives its text in fill(), but nothing here ever shows it.
    spambin_->hide();
    restore_ = new QPushButton(QStringLiteral("Recover Message"), this);
    delete_ = new QPushButton(QStringLiteral("Delete Message"), this);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    restore_->setObjectName(QStringLiteral("Restore"));
    delete_->setObjectName(QStringLiteral("Delete"));
    close_->setObjectName(QStringLiteral("Close"));

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("From:"), from_);
    fields->addRow(QStringLiteral("To:"), to_);
    fields->addRow(QStringLiteral("Subject:"), subject_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(restore_);
    buttons->addWidget(delete_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(body_, 1);
    layout->addLayout(buttons);
    resize(640, 480);

    connect(restore_, &QPushButton::clicked, this, [this] {
        answer_ = "restore";
        accept();
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        answer_ = "delete";
        accept();
    });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
}

void MessageWindow::fill(const PreviewFields& f) {
    from_->setText(QString::fromStdString(f.from));
    to_->setText(QString::fromStdString(f.to));
    subject_->setText(QString::fromStdString(f.subject));
    body_->setPlainText(QString::fromStdString(f.body));
    spambin_->setText(QString::fromStdString(f.spambin));
    // setText leaves the cursor at the end; moving it to 0 makes a value wider than its field show
    // its beginning.
    for (QLineEdit* e : {from_, to_, subject_}) e->setCursorPosition(0);
}

std::string QtMessageWindow::showpreview(const PreviewFields& fields) {
    // The window is parented on the main window only while that is visible; otherwise it opens
    // with no parent.
    MessageWindow window(main_window_ != nullptr && main_window_->isVisible() ? main_window_ : nullptr);
    window.fill(fields);
    window.exec();
    return window.answer();
}

}  // namespace qf
