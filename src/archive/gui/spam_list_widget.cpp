#include "archive/gui/spam_list_widget.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>
#include <algorithm>

#include "archive/received_text.h"
#include "platform/gui/row_delegate.h"
#include "platform/sender_text.h"

namespace qf {

namespace {

// A row that orders by the sorted column's text without regard to letter case.
class SpamListItem final : public QTreeWidgetItem {
  public:
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
        return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
    }
};

}  // namespace

SpamListWidget::SpamListWidget(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(6);
    setHeaderLabels({QStringLiteral("ID"), QStringLiteral("From"), QStringLiteral("Subject"),
                     QStringLiteral("Received"), QStringLiteral("Account"), QStringLiteral("Index")});
    setRootIsDecorated(false);
    setIndentation(0);
    setUniformRowHeights(true);
    // Rows as tall as the font's accented capitals; long senders and subjects give way in the
    // middle and show whole in the tip.
    setItemDelegate(new FontFittedRowDelegate(this));
    setTextElideMode(Qt::ElideMiddle);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setSortingEnabled(false);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(true);
    hide_key_columns();
    connect(header(), &QHeaderView::sectionClicked, this,
            [this](int logical) { emit header_clicked(logical + 1); });
}

void SpamListWidget::hide_key_columns() {
    // A hidden section must also have no width, or the header keeps room for it.
    for (const int hidden : {kColId, kColIndex}) {
        setColumnHidden(hidden, false);
        setColumnWidth(hidden, 0);
        setColumnHidden(hidden, true);
    }
}

int SpamListWidget::add_row(int position, const std::string& text) {
    const int row = std::clamp(position - 1, 0, topLevelItemCount());
    auto* item = new SpamListItem;
    item->setText(kColId, QString::fromStdString(text));
    insertTopLevelItem(row, item);
    return row;
}

void SpamListWidget::set_sub_item(int row, int k, const std::string& text) {
    if (k < 1 || k > kSpamListSubItems) return;
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr) return;
    // The sender and the time are shown as a person reads them; the row keeps what the index
    // holds for the commands that read it.
    if (k == kColFrom || k == kColReceived) {
        item->setData(k, kStoredRole, QString::fromStdString(text));
        item->setText(
            k, k == kColFrom ? QString::fromStdString(shown_sender(text)) : shown_received(text, locale()));
        // A time wider than its column (a longer day name) widens it.
        if (k == kColReceived && columns_set_ &&
            fontMetrics().horizontalAdvance(item->text(k)) + 2 * fontMetrics().averageCharWidth() >
                columnWidth(kColReceived))
            fit_columns();
        return;
    }
    item->setText(k, QString::fromStdString(text));
}

std::string SpamListWidget::row_text(int row) const { return sub_item(row, kColId); }

std::string SpamListWidget::sub_item(int row, int k) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr) return {};
    const QVariant stored = item->data(k, kStoredRole);
    return (stored.isValid() ? stored.toString() : item->text(k)).toStdString();
}

void SpamListWidget::set_column_widths(int from, int subject, int received, int account) {
    design_ = {from, subject, received, account};
    columns_set_ = true;
    fit_columns();
}

int SpamListWidget::received_width_needed() const {
    const QFontMetrics metrics = fontMetrics();
    // Every row's time, and a wide one of the locale's for the rows still to come.
    int widest = 0;
    for (int day = 1; day <= 7; ++day) {
        const QString sample =
            locale().dayName(day, QLocale::ShortFormat) + QStringLiteral(" 12/28 10:58 PM ");
        widest = std::max(widest, metrics.horizontalAdvance(shown_received(sample.toStdString(), locale())));
    }
    for (int i = 0; i < topLevelItemCount(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(topLevelItem(i)->text(kColReceived)));
    // The cell's margins on both sides, and a letter's room so nothing touches the next column.
    return widest + 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) +
           metrics.averageCharWidth();
}

void SpamListWidget::fit_columns() {
    int from = design_.from, subject = design_.subject, received = design_.received;
    // The window's widths are those of its design font: a larger font's time needs more, which the
    // subject and then the sender give up, each keeping room for a few letters.
    int extra = std::max(0, received_width_needed() - received);
    received += extra;
    const int least = 6 * fontMetrics().averageCharWidth();
    for (int* giver : {&subject, &from}) {
        const int given = std::min(extra, std::max(0, *giver - least));
        *giver -= given;
        extra -= given;
    }
    setColumnWidth(kColFrom, from);
    setColumnWidth(kColSubject, subject);
    setColumnWidth(kColReceived, received);
    setColumnHidden(kColAccount, design_.account <= 0);
    hide_key_columns();
    if (design_.account > 0) setColumnWidth(kColAccount, design_.account);
}

int SpamListWidget::find_prefix(const std::string& prefix) const {
    const QString p = QString::fromStdString(prefix);
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (topLevelItem(i)->text(kColId).startsWith(p)) return i;
    }
    return -1;
}

void SpamListWidget::remove_row(int row) { delete takeTopLevelItem(row); }

int SpamListWidget::row_count() const { return topLevelItemCount(); }

int SpamListWidget::current_row() const {
    QTreeWidgetItem* item = currentItem();
    return item != nullptr ? indexOfTopLevelItem(item) : -1;
}

int SpamListWidget::selected_row() const {
    QTreeWidgetItem* item = currentItem();
    if (item == nullptr || !item->isSelected()) return -1;
    return indexOfTopLevelItem(item);
}

bool SpamListWidget::row_selected(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item != nullptr && item->isSelected();
}

void SpamListWidget::select_row(int row) {
    if (QTreeWidgetItem* item = topLevelItem(row)) {
        clearSelection();
        // The current cell is one the list shows: the arrow keys move on from the current cell,
        // and from one in the hidden ID column they moved the current row without selecting it
        // (the highlight, and what Delete deletes, stayed behind on the row the search found).
        setCurrentItem(item, shown_column());
        item->setSelected(true);
    }
}

int SpamListWidget::shown_column() const {
    const QHeaderView* h = header();
    for (int visual = 0; visual < h->count(); ++visual) {
        const int logical = h->logicalIndex(visual);
        if (!h->isSectionHidden(logical) && h->sectionSize(logical) > 0) return logical;
    }
    return kColFrom;
}

void SpamListWidget::scroll_to_row(int row) {
    if (QTreeWidgetItem* item = topLevelItem(row)) scrollToItem(item);
}

void SpamListWidget::select_all_rows() {
    for (int i = topLevelItemCount() - 1; i >= 0; --i) topLevelItem(i)->setSelected(true);
}

void SpamListWidget::sort_rows(int column, bool descending, int shown_column) {
    const Qt::SortOrder order = descending ? Qt::DescendingOrder : Qt::AscendingOrder;
    sortItems(column, order);
    header()->setSortIndicator(shown_column, order);
    header()->setSortIndicatorShown(true);
}

void SpamListWidget::set_list_visible(bool visible) { setVisible(visible); }

void SpamListWidget::set_multi_select(bool on) {
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void SpamListWidget::mouseReleaseEvent(QMouseEvent* event) {
    QTreeWidget::mouseReleaseEvent(event);
    emit list_clicked();
}

void SpamListWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidget::mouseDoubleClickEvent(event);
    emit list_double_clicked();
}

void SpamListWidget::keyPressEvent(QKeyEvent* event) {
    QTreeWidget::keyPressEvent(event);
    emit list_key_down();
}

void SpamListWidget::keyReleaseEvent(QKeyEvent* event) {
    QTreeWidget::keyReleaseEvent(event);
    emit list_key_up();
}

void SpamListWidget::focusInEvent(QFocusEvent* event) {
    QTreeWidget::focusInEvent(event);
    emit list_got_focus();
}

}  // namespace qf
