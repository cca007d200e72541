#include "platform/gui/wrapping_check_box.h"

#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

namespace qf {

namespace {

constexpr int kTextFlags = Qt::TextWordWrap | Qt::TextShowMnemonic;

}  // namespace

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    // Taller when wrapped: the height follows the width the layout gives.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum, QSizePolicy::CheckBox);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingCheckBox::chrome_width() const {
    return QCheckBox::sizeHint().width() - fontMetrics().size(Qt::TextShowMnemonic, text()).width();
}

QSize WrappingCheckBox::text_size(int text_width) const {
    return fontMetrics()
        .boundingRect(QRect(0, 0, std::max(1, text_width), QWIDGETSIZE_MAX), kTextFlags, text())
        .size();
}

int WrappingCheckBox::longest_word_width() const {
    int widest = 0;
    for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, fontMetrics().size(Qt::TextShowMnemonic, word).width());
    return widest;
}

QSize WrappingCheckBox::sizeHint() const {
    const QSize whole = QCheckBox::sizeHint();
    const int text_width = whole.width() - chrome_width();
    const int preferred = std::max(longest_word_width(), fontMetrics().averageCharWidth() * kPreferredChars);
    if (text_width <= preferred) return whole;
    const int width = chrome_width() + preferred;
    return {width, heightForWidth(width)};
}

QSize WrappingCheckBox::minimumSizeHint() const {
    // As a wrapping label: as narrow as the longest word, as low as one line; the layout asks
    // heightForWidth for the height a narrower width needs.
    return {chrome_width() + longest_word_width(), QCheckBox::sizeHint().height()};
}

bool WrappingCheckBox::hasHeightForWidth() const { return true; }

int WrappingCheckBox::heightForWidth(int width) const {
    const QSize one_line = QCheckBox::sizeHint();
    const int extra = text_size(width - chrome_width()).height() -
                      fontMetrics().size(Qt::TextShowMnemonic, text()).height();
    return one_line.height() + std::max(0, extra);
}

void WrappingCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    // The style draws the box (and the focus frame around it) without a caption; the caption is
    // drawn wrapped in the room the style gives it.
    option.text.clear();
    painter.drawControl(QStyle::CE_CheckBox, option);
    option.text = caption;
    QRect room = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    // As wide as heightForWidth measured, so that it wraps where the height was reckoned.
    room.setWidth(std::max(1, width() - chrome_width()));
    painter.drawItemText(room, Qt::AlignLeft | Qt::AlignVCenter | kTextFlags, option.palette, isEnabled(),
                         caption, QPalette::WindowText);
}

bool WrappingCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

}  // namespace qf
