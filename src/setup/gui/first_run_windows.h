// The first-run set-up's own windows: the "Detecting Account..." window shown while the probes
// run, the ready notice at the end, and the boxes and questions of the set-up and the detection.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "mailcheck/pop3_requests.h"
#include "setup/account_detection.h"
#include "setup/first_run_setup.h"

class QLabel;

namespace qf {

class DesktopLauncher;

// Shown while the probes run; it takes the focus back whenever it loses it.
class DetectingWindow final : public QDialog, public DetectingCaption {
    Q_OBJECT
  public:
    explicit DetectingWindow(QWidget* parent = nullptr);
    std::string caption() const override;
    void set_caption(const std::string& text) override;
    // The line under the texts that says why the detection waits; "" hides it.
    void set_status(const std::string& text);
    std::string status() const;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    QLabel* status_ = nullptr;
};

// The ready notice "Quillfen is now ready for use.".
class ReadyNotice final : public QDialog {
    Q_OBJECT
  public:
    // `web_site` is the maker's address named in the notice's help line; without one, the line
    // links to the shipped help page `help_page` (a file: URL), opened by `open`, and without that
    // either, the line names no place to visit.
    explicit ReadyNotice(const std::string& web_site, QWidget* parent = nullptr,
                         const std::string& help_page = {},
                         std::function<void(const std::string&)> open = {});

    // Adds where the program is on a desktop without a tray: the task bar, with its own menu.
    void tell_where_without_tray();

  private:
    QLabel* without_tray_ = nullptr;
};

struct FirstRunWindowHooks {
    std::function<void()> bring_main_window_to_front;
    std::function<void()> show_main_window;
    std::function<void()> close_options_dialog;
    std::function<QWidget*()> parent;      // the window boxes stand over
    std::string web_site;                  // for the ready notice's help line; "" without a site
    std::string help_page;                 // the shipped main help page, where there is no site
    std::function<bool()> tray_available;  // false: the ready notice says where the program is
};

class QtFirstRunView final : public FirstRunView, public DetectionView {
  public:
    QtFirstRunView(DesktopLauncher& launcher, FirstRunWindowHooks hooks);
    ~QtFirstRunView() override;

    // FirstRunView
    void bring_main_window_to_front() override;
    void show_main_window() override;
    void show_message(const std::string& text, const std::string& title) override;
    bool ask_ok_cancel(const std::string& text, const std::string& title) override;
    bool ask_yes_no(const std::string& text, const std::string& title) override;
    void show_ready_notice() override;
    void open_url(const std::string& url) override;
    void close_options_dialog() override;

    // DetectionView
    std::string ask_address(const std::string& prompt, const std::string& title) override;
    void show_message(const std::string& text) override { show_message(text, "Quillfen"); }
    bool ask_ok_cancel(const std::string& text) override { return ask_ok_cancel(text, "Quillfen"); }
    void show_detecting() override;
    void hide_detecting() override;
    void set_detecting_status(const std::string& text) override;
    DetectingCaption& detecting_caption() override;

  private:
    DesktopLauncher& launcher_;
    FirstRunWindowHooks hooks_;
    DetectingWindow* detecting_ = nullptr;
};

}  // namespace qf
