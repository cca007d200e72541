#include "platform/gui/plain_text.h"

#include <QLabel>
#include <QToolTip>
#include <QWidget>

namespace qf {

namespace {

constexpr int kLongestUnbrokenRun = 40;
constexpr QChar kWrapPoint{0x200B};
constexpr QChar kWordJoiner{0x2060};

}  // namespace

QString with_wrap_points(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / kLongestUnbrokenRun);
    int run = 0;
    for (const QChar c : text) {
        if (c.isSpace()) {
            run = 0;
        } else if (run >= kLongestUnbrokenRun && !c.isLowSurrogate()) {
            out += kWrapPoint;
            run = 0;
        }
        out += c;
        if (!c.isSpace()) ++run;
    }
    return out;
}

QString plain_tip(const QString& text) {
    if (text.isEmpty()) return {};
    QString shown = text;
    if (shown.size() > kPlainTipMaxChars) {
        qsizetype cut = kPlainTipMaxChars;
        if (shown.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
        shown.truncate(cut);
        shown += QChar(0x2026);
    }
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A tip is shown as plain text only while nothing in it looks like a tag, which the outside
    // text decides. So it is always rich text here, whose only content is the text itself,
    // escaped: no tag in it is ever read, and blanks and line breaks stay as they are.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + with_wrap_points(shown).toHtmlEscaped() +
           QStringLiteral("</p>");
}

void set_plain_tip(QWidget* widget, const QString& text) {
    if (widget != nullptr) widget->setToolTip(plain_tip(text));
}

void show_plain_tip(const QPoint& global_pos, const QString& text, QWidget* widget, const QRect& rect) {
    QToolTip::showText(global_pos, plain_tip(text), widget, rect);
}

QString never_markup(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        out += c;
        if (c == QLatin1Char('<') || c == QLatin1Char('&')) out += kWordJoiner;
    }
    return out;
}

void set_plain_text(QLabel* label, const QString& text) {
    if (label == nullptr) return;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

QString plain_caption(const QString& text) {
    QString caption = text;
    caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return caption;
}

}  // namespace qf
