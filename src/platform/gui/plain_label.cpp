#include "platform/gui/plain_label.h"

#include <QHelpEvent>

#include "platform/gui/plain_text.h"

namespace qf {

PlainLabel::PlainLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

PlainLabel::PlainLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
}

bool PlainLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && !toolTip().isEmpty()) {
        // Left to QWidget, a tip that looks like markup is read as markup.
        const auto* help = static_cast<QHelpEvent*>(event);
        show_plain_tip(help->globalPos(), toolTip(), this, rect());
        return true;
    }
    return QLabel::event(event);
}

}  // namespace qf
