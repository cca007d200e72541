/*
 * Builds the modal password prompt: two wrapped plain-text lines above a button row, with the
 * optional explanation button on the left and the default OK on the right. Each button stores its
 * answer in `answer_` and accepts the dialog, and `ask` reports that answer after `exec` returns.
 */
#include "setup/gui/password_prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/window_limits.h"

namespace qf {

namespace {
constexpr int32_t kWidthTwips = 5325;
}

PasswordPrompt::PasswordPrompt(QWidget* parent, bool offer_why)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("Password"));
    setWindowTitle(QString::fromUtf8(kPasswordPromptCaption));
    setModal(true);

    auto* line1 = new QLabel(QString::fromUtf8(kPasswordPromptLine1), this);
    auto* line2 = new QLabel(QString::fromUtf8(kPasswordPromptLine2), this);
    for (QLabel* l : {line1, line2}) {
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
    }
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("OK"));
    pw_ = new QPushButton(QString::fromUtf8(kWhyPasswordButton), this);
    pw_->setObjectName(QStringLiteral("PW"));
    pw_->setVisible(offer_why);
    ok_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(pw_);
    buttons->addStretch();
    buttons->addWidget(ok_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(line1);
    layout->addWidget(line2);
    layout->addLayout(buttons);
    // 1440 twips per inch divided by the logical DPI gives twips per pixel. At 96 dpi that is 15,
    // so 5325 twips is about 355 pixels. `std::max` keeps a DPI of 0 from dividing by zero.
    setMinimumWidth(twips_to_pixels(kWidthTwips, 1440.0 / std::max(1, logicalDpiX())));
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(ok_, &QPushButton::clicked, this, [this] {
        answer_ = PasswordPromptAnswer::ok;
        accept();
    });
    connect(pw_, &QPushButton::clicked, this, [this] {
        answer_ = PasswordPromptAnswer::why;
        accept();
    });
}

PasswordPromptAnswer PasswordPrompt::ask() {
    // Reset before every showing, so a closing that presses no button (Escape) reports OK even
    // after an earlier "why".
    answer_ = PasswordPromptAnswer::ok;
    exec();
    return answer_;
}

}  // namespace qf
