#include "platform/gui/row_delegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <algorithm>

#include "platform/gui/plain_text.h"

namespace qf {

namespace {

// Capitals with marks above, letters that reach below the line, and a full-height stroke.
const QString kTallestLetters = QStringLiteral(u"ÅÖÉÂÇgjpqy|");

constexpr int kRowPadding = 4;

}  // namespace

int FontFittedRowDelegate::row_height(const QFontMetrics& metrics) {
    const int ink = metrics.boundingRect(kTallestLetters).height();
    return std::max(metrics.lineSpacing(), ink) + kRowPadding;
}

QSize FontFittedRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), row_height(option.fontMetrics)));
    return size;
}

bool FontFittedRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                      const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    // A row's texts come from the mail (From, Subject): the tip shows them as they are.
    const QString text = index.data(Qt::DisplayRole).toString();
    const QString tip = index.data(Qt::ToolTipRole).toString();
    if (!tip.isEmpty()) {
        show_plain_tip(event->globalPos(), tip, view, option.rect);
        return true;
    }
    // Room for the text: the cell less the style's margins on both sides.
    const int room = option.rect.width() - 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    if (!text.isEmpty() && option.fontMetrics.horizontalAdvance(text) > room) {
        show_plain_tip(event->globalPos(), text, view, option.rect);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

QString elided_middle(const QFontMetrics& metrics, const QString& text, int width) {
    return metrics.elidedText(text, Qt::ElideMiddle, std::max(0, width));
}

}  // namespace qf
