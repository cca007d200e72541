#include "platform/gui/fitting_tab_widget.h"

#include <QLayout>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <algorithm>

namespace qf {

FittingTabWidget::FittingTabWidget(QWidget* parent) : QTabWidget(parent) {
    // A page whose texts changed while it was hidden is laid out anew as it comes to the front,
    // so that its controls get the sizes their present texts need.
    connect(this, &QTabWidget::currentChanged, this, [this] { relayout_current_page(); });
}

void FittingTabWidget::relayout_current_page() {
    QWidget* page = currentWidget();
    if (page == nullptr) return;
    // A hidden widget leaves its layout as it was when a text in it changes: each frame is laid
    // out anew from the innermost out, so that the outer layouts see the frames' present sizes.
    QList<QWidget*> widgets = page->findChildren<QWidget*>();
    widgets.prepend(page);
    for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
        if (QLayout* layout = (*it)->layout()) {
            layout->invalidate();
            layout->activate();
        }
    }
}

void FittingTabWidget::showEvent(QShowEvent* event) {
    relayout_current_page();
    QTabWidget::showEvent(event);
}

bool FittingTabWidget::hasHeightForWidth() const { return true; }

int FittingTabWidget::heightForWidth(int width) const {
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    option.state = QStyle::State_None;
    // The frame around the pages, as the tab widget reckons it.
    const QSize frame = style()->sizeFromContents(QStyle::CT_TabWidget, &option, QSize(0, 0), this);
    const int page_width = width - frame.width();
    int tallest = 0;
    for (int i = 0; i < count(); ++i) {
        const QWidget* page = widget(i);
        const int wanted =
            page->hasHeightForWidth() ? page->heightForWidth(page_width) : page->sizeHint().height();
        tallest = std::max({tallest, wanted, page->minimumSizeHint().height()});
    }
    const int bar = tabBar()->isVisible() || !tabBarAutoHide() ? tabBar()->sizeHint().height() : 0;
    return tallest + bar + frame.height();
}

}  // namespace qf
