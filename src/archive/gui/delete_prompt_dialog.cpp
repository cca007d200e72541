/*
 * Builds the modal delete confirmation and places it over the main window. Yes and No record their
 * answer and then close the dialog, while Esc closes it with no answer recorded. `QtDeletePrompt`
 * builds a new dialog for each question and reads the answer and the check box once it has closed.
 */
#include "archive/gui/delete_prompt_dialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "core/window_limits.h"

namespace qf {

namespace {

// Converted to pixels with the screen's vertical DPI when the dialog is shown.
constexpr int32_t kAboveCentreTwips = 400;

QLabel* plain_label(const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    // Shows the text exactly as given, never as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

DeletePromptDialog::DeletePromptDialog(QWidget* main_window)
    : QDialog(main_window, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      main_window_(main_window) {
    setObjectName(QStringLiteral("delete_prompt"));
    setWindowTitle(QString::fromUtf8(kDeletePromptCaption));
    setModal(true);
    label1_ = plain_label(kDeletePromptQuestion, this);
    label2_ = plain_label(kDeletePromptHint, this);
    dont_ask_ = new QCheckBox(QString::fromUtf8(kDeletePromptDontAsk), this);
    yes_ = new QPushButton(QStringLiteral("Yes"), this);
    no_ = new QPushButton(QStringLiteral("No"), this);
    label1_->setObjectName(QStringLiteral("Label1"));
    label2_->setObjectName(QStringLiteral("Label2"));
    dont_ask_->setObjectName(QStringLiteral("dont_ask"));
    yes_->setObjectName(QStringLiteral("Yes"));
    no_->setObjectName(QStringLiteral("No"));
    // Enter answers Yes.
    yes_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(dont_ask_);
    buttons->addStretch(1);
    buttons->addWidget(yes_);
    buttons->addWidget(no_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label1_);
    layout->addWidget(label2_);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(yes_, &QPushButton::clicked, this, [this] {
        delete_answer_ = "yes";
        accept();
    });
    connect(no_, &QPushButton::clicked, this, [this] {
        delete_answer_ = "no";
        // Esc closes the dialog without passing through here, so `delete_answer_` stays "".
        reject();
    });
}

void DeletePromptDialog::showEvent(QShowEvent* event) {
    // Runs after the base class so the frame size is known. With no main window, or one that is
    // hidden, the default position stays.
    QDialog::showEvent(event);
    if (main_window_ == nullptr || !main_window_->isVisible()) return;
    const QRect main = main_window_->frameGeometry();
    const QSize own = frameGeometry().size();
    // There are 1440 twips to an inch, and a DPI of at least 1 avoids dividing by zero. At 96 DPI
    // one pixel is 15 twips, so 400 twips is about 26.7 pixels.
    const int up = twips_to_pixels(kAboveCentreTwips, 1440.0 / std::max(1, logicalDpiY()));
    move(main.left() + (main.width() - own.width()) / 2,
         main.top() + (main.height() - own.height()) / 2 - up);
}

DeletePromptAnswer QtDeletePrompt::delete_ok() {
    // Only a visible main window becomes the parent.
    DeletePromptDialog dialog(main_window_ != nullptr && main_window_->isVisible() ? main_window_ : nullptr);
    dialog.exec();
    // The check box is read whatever the answer was, Esc included.
    return DeletePromptAnswer{dialog.delete_answer(), dialog.dont_ask()->isChecked()};
}

}  // namespace qf
