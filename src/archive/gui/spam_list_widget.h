// The spam list `spamlist`: a report-style list with the columns "ID" (hidden), "From",
// "Subject", "Received", "Account" and "Index" (hidden). Rows are only added, removed and
// ordered when told; the list never sorts itself, so a row added after a sort stays at the top
// until the next click on a column header. Every text is shown as plain text; the sender and the
// time as a person reads them, in the user's locale.
#pragma once

#include <QTreeWidget>

#include "core/spam_list_view.h"

namespace qf {

class SpamListWidget final : public QTreeWidget, public SpamListControl {
    Q_OBJECT
  public:
    enum Column : int {
        kColId = 0,
        kColFrom = 1,
        kColSubject = 2,
        kColReceived = 3,
        kColAccount = 4,
        kColIndex = 5
    };

    explicit SpamListWidget(QWidget* parent = nullptr);

    // SpamListView
    int add_row(int position, const std::string& text) override;
    void set_sub_item(int row, int k, const std::string& text) override;
    std::string row_text(int row) const override;
    int find_prefix(const std::string& prefix) const override;
    void remove_row(int row) override;
    int row_count() const override;
    int selected_row() const override;
    void select_row(int row) override;
    void set_list_visible(bool visible) override;
    void set_multi_select(bool on) override;

    // SpamListControl
    int current_row() const override;
    bool row_selected(int row) const override;
    std::string sub_item(int row, int k) const override;
    void sort_rows(int column, bool descending, int shown_column) override;
    void scroll_to_row(int row) override;
    void select_all_rows() override;

    // Keeps "ID" and "Index" out of view (no width, hidden).
    void hide_key_columns();

    // The widths of "From", "Subject", "Received" and "Account" (none when 0) in pixels, as the
    // window's layout gives them; "Received" is widened to what its texts need in the font in use.
    void set_column_widths(int from, int subject, int received, int account);

  signals:
    // A mouse click anywhere in the list (after the selection followed it).
    void list_clicked();
    void list_double_clicked();
    // A key pressed or released while the list has the focus (after the list moved on it).
    void list_key_down();
    void list_key_up();
    void list_got_focus();
    // A click on a column header; `position` 1 ("ID") to 6 ("Index").
    void header_clicked(int position);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    // Where a row keeps the index's own text of a column it shows in another form.
    static constexpr int kStoredRole = Qt::UserRole + 1;

    int received_width_needed() const;
    void fit_columns();
    // The first column the list shows (left to right).
    int shown_column() const;

    struct ColumnWidths {
        int from = 0, subject = 0, received = 0, account = 0;
    };
    ColumnWidths design_;
    bool columns_set_ = false;
};

}  // namespace qf
