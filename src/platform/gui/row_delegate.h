// Rows of a list as tall as its font's letters need, accents over capitals included ("Ö", "Å"),
// whatever the font and its fall-backs; a text that does not fit its cell gives way in the middle
// and shows whole in the row's tip.
#pragma once

#include <QStyledItemDelegate>

namespace qf {

class FontFittedRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The height a row needs for `metrics`' letters, with a little room above and below.
    static int row_height(const QFontMetrics& metrics);
};

// `text` fitted into `width` pixels of `metrics`' font: whole, or with its middle left out.
QString elided_middle(const QFontMetrics& metrics, const QString& text, int width);

}  // namespace qf
