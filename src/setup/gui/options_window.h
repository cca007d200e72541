// The options dialog's window: four tabs ("Accounts", "Options", "Known Senders", "Filter
// Settings") above Help, OK and Cancel. Every control carries its name as its object name. The
// controls' events go to the dialog's logic (setup/options_dialog.h) once attach() has joined them;
// what the logic sets raises no handler.
#pragma once

#include <QDialog>
#include <map>

#include "setup/options_dialog.h"

class QButtonGroup;
class QComboBox;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QWidget;

namespace qf {

// Serves as both the Qt dialog and the OptionsDialogView that the logic works through. The logic
// reads and sets the controls through the overrides, while the accessors below hand out the
// widgets themselves.
class OptionsWindow final : public QDialog, public OptionsDialogView {
    Q_OBJECT
  public:
    explicit OptionsWindow(QWidget* parent = nullptr);

    // Sends the controls' events to `logic` (which must outlive the window or be detached first).
    void attach(OptionsDialog* logic) { logic_ = logic; }

    // OptionsDialogView
    void set_caption(const std::string& caption) override;
    OptionsTab current_tab() const override;
    void set_current_tab(OptionsTab tab) override;
    bool checked(OptionsTick tick) const override;
    void set_checked(OptionsTick tick, bool on) override;
    FilterLevel filter_level() const override;
    void set_filter_level(FilterLevel level) override;
    int slider(OptionsSlider s) const override;
    void set_slider(OptionsSlider s, int position) override;
    void set_slider_label(OptionsSlider s, const std::string& text) override;
    void set_items(OptionsList list, const std::vector<std::string>& items) override;
    int selected(OptionsList list) const override;
    void set_selected(OptionsList list, int row) override;
    bool enabled(OptionsButton button) const override;
    void set_enabled(OptionsButton button, bool on) override;
    void set_enabled(OptionsTick tick, bool on) override;
    void set_enabled(OptionsList list, bool on) override;
    void show_modal() override;
    void close_dialog() override;
    void set_busy(bool busy) override;
    void show_message(const std::string& text) override;
    bool ask_yes_no(const std::string& text) override;
    std::string input_box(const std::string& prompt, const std::string& title,
                          const std::string& default_text = {}) override;
    std::string pick_sound_file(const std::string& folder) override;

    QTabWidget* tabs() const { return tabs_; }
    // `at()` throws `std::out_of_range` for a tick that was never put into `ticks_`. `button()`
    // behaves the same way for buttons missing from `buttons_`.
    QCheckBox* tick(OptionsTick t) const { return ticks_.at(t); }
    QPushButton* button(OptionsButton b) const { return buttons_.at(b); }
    // These look up the widget behind an enum value. `list_box` and `drop_down` split the
    // OptionsList values by the kind of widget that shows them.
    QSlider* slider_widget(OptionsSlider s) const;
    QLabel* slider_label(OptionsSlider s) const;
    QListWidget* list_box(OptionsList list) const;  // accounts_list and the two sender lists
    QComboBox* drop_down(OptionsList list) const;   // account_report_list and report_times
    QRadioButton* filter_button(FilterLevel level) const;

  public slots:
    // `reject`, `keyPressEvent` and `closeEvent` are all overridden because, in Qt, both Escape
    // and closing the window end in `QDialog::reject` by default.
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* accounts_tab();
    QWidget* options_tab();
    QWidget* senders_tab();
    QWidget* filter_tab();
    // `on_click` names a member of OptionsDialog that takes no arguments. Its default, nullptr,
    // names none.
    QCheckBox* add_tick(OptionsTick t, const char* name, const char* caption, QWidget* parent,
                        void (OptionsDialog::*on_click)() = nullptr);
    // The handler takes the logic by reference, so it can only be given a logic once `attach` has
    // set `logic_`.
    QPushButton* add_button(OptionsButton b, const char* name, const char* caption, QWidget* parent,
                            const std::function<void(OptionsDialog&)>& handler);
    QListWidget* add_list(OptionsList list, const char* name, QWidget* parent);
    // Handlers for every control pass through here and receive the logic by reference, while
    // `logic_` is nullptr until `attach`.
    void run(const std::function<void(OptionsDialog&)>& handler);

    // Not owned, and nullptr until `attach`. The window keeps it only as long as the caller keeps
    // the logic alive.
    OptionsDialog* logic_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    // The three maps are keyed by the view's enums and filled as the tabs build their controls.
    // They are what the getters and setters of the view look values up in.
    std::map<OptionsTick, QCheckBox*> ticks_;
    std::map<OptionsButton, QPushButton*> buttons_;
    std::map<OptionsList, QListWidget*> lists_;
    // Holds the OptionsList values that are shown as combo boxes rather than list widgets.
    std::map<OptionsList, QComboBox*> drop_downs_;
    QSlider* check_slider_ = nullptr;
    QSlider* purge_slider_ = nullptr;
    QLabel* label6_ = nullptr;
    QLabel* label7_ = nullptr;
    // Groups the filter level radio buttons. `filter_buttons_` maps each FilterLevel to its button
    // for `filter_button` and `set_filter_level`.
    QButtonGroup* filters_ = nullptr;
    std::map<FilterLevel, QRadioButton*> filter_buttons_;
    // Holds the last value given to `set_busy`.
    bool busy_ = false;
};

}  // namespace qf
