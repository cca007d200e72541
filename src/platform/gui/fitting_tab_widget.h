// A tab widget as tall as the tallest of its pages needs at the width it is given, whichever
// page is in front: pages whose texts wrap (and so grow taller when narrower) are never cut off,
// and the window does not change its height when the user turns to another tab. The plain tab
// widget asks only the page in front, as the others are hidden.
#pragma once

#include <QTabWidget>

namespace qf {

class FittingTabWidget : public QTabWidget {
    Q_OBJECT

  public:
    explicit FittingTabWidget(QWidget* parent = nullptr);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void relayout_current_page();
};

}  // namespace qf
