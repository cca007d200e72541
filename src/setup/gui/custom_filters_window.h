// The custom phrase dialog's window: two frames, each with its list of phrases and its Add and
// Remove buttons, and OK and Cancel. No close box: OK or Cancel (or Escape) ends it. The controls'
// events go to the dialog's logic (setup/custom_filters.h) once attach() has joined them.
#pragma once

#include <QDialog>
#include <map>

#include "setup/custom_filters.h"

class QListWidget;
class QPushButton;

namespace qf {

class CustomFiltersWindow final : public QDialog, public CustomFiltersView {
    Q_OBJECT
  public:
    explicit CustomFiltersWindow(QWidget* parent = nullptr);

    void attach(CustomFilters* logic) { logic_ = logic; }

    // CustomFiltersView
    void set_items(ListKind list, const std::vector<std::string>& items) override;
    int selected(ListKind list) const override;
    void set_selected(ListKind list, int row) override;
    void set_remove_enabled(ListKind list, bool on) override;
    void show_modal() override;
    void close_dialog() override;
    void show_message(const std::string& text) override;
    std::string input_box(const std::string& prompt, const std::string& title) override;

    QListWidget* list_box(ListKind list) const { return lists_.at(list); }
    QPushButton* button(const char* name) const;

  public slots:
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    CustomFilters* logic_ = nullptr;
    std::map<ListKind, QListWidget*> lists_;
    std::map<ListKind, QPushButton*> removes_;
};

}  // namespace qf
