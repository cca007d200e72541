// The options dialog and the custom phrase dialog as the user meets them, offscreen: their
// controls and captions, the keyboard (Tab, Enter, Escape, F1), the enabling of controls by the
// user's clicks, the two warnings, and whether every text fits with the normal font and one half
// again as large. What OK stored is read back through the store.
#include "setup/gui/options_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "core/numbered_lists.h"
#include "core/program_state.h"
#include "platform/gui/message_boxes.h"
#include "platform/gui/screen_fit.h"
#include "platform/gui/wrapping_check_box.h"
#include "platform/settings_store.h"
#include "setup/custom_filters.h"
#include "setup/gui/custom_filters_window.h"
#include "setup/options_dialog.h"
#include "setup/setup_dialogs.h"
#include "support/fake_account_view.h"
#include "support/fakes.h"
#include "support/modal_answerer.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// Each test gets an options dialog and a custom filters dialog, both wired to their controllers
// over a settings store in a temporary folder. The ModalAnswerer answers message boxes but leaves
// these two dialogs for the tests to drive.
class OptionsWindowTest : public ::testing::Test {
  protected:
    // The store must be set on m before any test loads options. attach lets each window's clicks
    // reach its controller.
    OptionsWindowTest() {
        m.store = &store;
        window.attach(&options);
        custom_window.attach(&custom);
        boxes.leave_alone(&window);
        boxes.leave_alone(&custom_window);
    }
    // The controllers are declared after the windows, so they are destroyed first. Detaching in
    // the destructor body leaves no window pointing at a destroyed controller.
    ~OptionsWindowTest() override {
        window.attach(nullptr);
        custom_window.attach(nullptr);
    }

    // This is called while options is being initialized. dir and pages are declared above it, so
    // they exist by the time these callbacks can run. Web pages are recorded instead of opened,
    // and the custom filters command shows the fixture's own dialog.
    OptionsPlatform platform() {
        OptionsPlatform p;
        p.open_web_page = [this](const std::string& path) { pages.push_back(path); };
        p.show_custom_filters = [this] { custom.show(); };
        p.autostart_dirs = [this] { return AutostartDirs{dir.file("autostart"), {}}; };
        p.program_path = "/usr/bin/quillfen";
        return p;
    }

    // Runs `inside` once the options dialog is up; a dialog still open afterwards is dismissed.
    void while_open(const std::function<void()>& inside) {
        // The zero-delay timer runs inside the modal loop that options.show() enters. If `ran`
        // stays false, the dialog was never shown.
        bool ran = false;
        QTimer::singleShot(0, &window, [&] {
            ran = true;
            // The test waits for activation so that key events such as Tab, Escape and F1 reach
            // the dialog. The wait's result is ignored, so a failed activation only shows up in
            // later expectations.
            window.activateWindow();
            (void)QTest::qWaitForWindowActive(&window);
            inside();
            // Rejecting a dialog the test left open keeps options.show() from blocking forever.
            if (window.isVisible()) window.done(QDialog::Rejected);
        });
        options.show();
        ASSERT_TRUE(ran) << "the dialog was not shown";
    }
    QPushButton* button(const char* name) const { return window.findChild<QPushButton*>(name); }
    QCheckBox* tick(const char* name) const { return window.findChild<QCheckBox*>(name); }
    // The click lands 6 pixels from the left edge at half height, where a tick box's indicator
    // sits, rather than in the middle of a possibly wrapped caption.
    void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }
    // The "<missing>" default tells a key OK never wrote apart from one stored with an empty
    // value.
    std::string global(const std::string& key) const { return store.get_setting("Global", key, "<missing>"); }

    // The declaration order is also the construction order: dir before store, and pages, the
    // windows and custom before options, whose initializer uses all of them.
    test::TestMain tm;
    Main& m = tm.m;
    test::TempDir dir;
    SettingsStore store{dir.file("settings.ini")};
    std::vector<std::string> pages;
    OptionsWindow window;
    CustomFiltersWindow custom_window{&window};
    CustomFilters custom{m, custom_window};
    OptionsDialog options{m, window, nullptr, platform()};
    test::ModalAnswerer boxes;
};

TEST_F(OptionsWindowTest, ControlsCaptionsAndNames) {
    // load_options fills the controls without entering a modal loop, so captions and defaults can
    // be checked directly.
    options.load_options();
    EXPECT_EQ(window.windowTitle(), "Quillfen 2.1o - Configuration");
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QTabWidget* tabs = window.findChild<QTabWidget*>("SSTab1");
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), "Accounts");
    EXPECT_EQ(tabs->tabText(1), "Options");
    EXPECT_EQ(tabs->tabText(2), "Known Senders");
    EXPECT_EQ(tabs->tabText(3), "Filter Settings");

    const std::vector<std::pair<const char*, const char*>> buttons = {
        {"Add_account", "Add"},
        {"change_account", "Change"},
        {"remove_account", "Remove"},
        {"Export", "Export Settings"},
        {"Updates", "Check for Updates"},
        {"picksound", "Pick Sound"},
        {"reportnow", "Report Now"},
        {"Add_Sender", "Add"},
        {"Remove_Sender", "Remove"},
        {"import_good", "Import"},
        {"addbad_sender", "Add"},
        {"removebad_sender", "Remove"},
        {"Custom_button", "Custom Filters"},
        {"dnsbl_server", "Set Blacklist Server"},
        {"Help", "Help"},
        {"cmdOK", "OK"},
        {"cmdCancel", "Cancel"}};
    for (const auto& [name, caption] : buttons) {
        ASSERT_NE(button(name), nullptr) << name;
        EXPECT_EQ(button(name)->text(), caption);
    }
    const std::vector<std::pair<const char*, const char*>> ticks = {
        {"play_sound", "Play sound after receiving new mail"},
        {"auto_start_check", "Start Quillfen when I logon"},
        {"uses_dial_up", "I use a dial-up account to connect to the internet"},
        {"check_when_connect", "Check for new spam as soon as I connect to the internet"},
        {"send_spam_reports", "Send me spam reports via e-mail at:"},
        {"Monday", "Monday"},
        {"Sunday", "Sunday"},
        {"send_if_no_spam", "Send reports even when there's no new spam"},
        {"show_preview", "Show Preview Pane"},
        {"delete_prompt", "Prompt Before Deleting Messages"},
        {"block_attach",
         "Attempt to block messages with dangerous attachments       (.EXE .PIF .VBS .BAT .SCR .COM .REG "
         ".WSH .VBE)"},
        {"senders_override", "Custom Filters and Attachment Blocking can override Known Good Senders"},
        {"Purge", "Permanently delete messages that are almost certainly spam"},
        {"backscatter", "Block delivery failure messages (bounces)"},
        {"lookup_urls", "Check domains for known problem networks"},
        {"whois", "Lookup WHOIS data for domains"},
        {"dnsbl", "Enable DNS blacklist support"}};
    for (const auto& [name, caption] : ticks) {
        ASSERT_NE(tick(name), nullptr) << name;
        EXPECT_EQ(tick(name)->text(), caption);
    }
    for (const auto& [name, caption] : std::vector<std::pair<const char*, const char*>>{
             {"Filter1", "Conservative"}, {"Filter2", "Normal"}, {"Filter3", "Aggressive"}}) {
        ASSERT_NE(window.findChild<QRadioButton*>(name), nullptr) << name;
        EXPECT_EQ(window.findChild<QRadioButton*>(name)->text(), caption);
    }
    // With no filter setting stored, Normal is the level preselected.
    EXPECT_TRUE(window.findChild<QRadioButton*>("Filter2")->isChecked());
    for (const char* name : {"accounts_list", "known_senders_list", "knownbad_senders_list"})
        EXPECT_NE(window.findChild<QListWidget*>(name), nullptr) << name;
    QComboBox* times = window.findChild<QComboBox*>("report_times");
    ASSERT_NE(times, nullptr);
    // There is one entry per hour starting at midnight, so index 13 is 1 PM.
    ASSERT_EQ(times->count(), 24);
    EXPECT_EQ(times->itemText(0), "12:00 AM");
    EXPECT_EQ(times->itemText(13), "1:00 PM");
    EXPECT_NE(window.findChild<QComboBox*>("account_report_list"), nullptr);
    QSlider* check = window.findChild<QSlider*>("check_slider");
    ASSERT_NE(check, nullptr);
    // The slider runs from 1 to 20, and its two end labels name the shortest and longest check
    // intervals.
    EXPECT_EQ(check->minimum(), 1);
    EXPECT_EQ(check->maximum(), 20);
    EXPECT_EQ(window.findChild<QLabel*>("Label6")->text(), "30 seconds");
    EXPECT_EQ(window.findChild<QLabel*>("Label7")->text(), "20 days");
    EXPECT_EQ(window.findChild<QGroupBox*>("good_senders_frame")->title(),
              "Known Good Senders and Recipients");
    EXPECT_EQ(window.findChild<QLabel*>("Label12")->text(),
              "Quillfen will attempt to intercept messages from these addresses.");
}

TEST_F(OptionsWindowTest, TabOrderRunsThroughTheTabInFrontThenTheBottomRow) {
    // A stored account makes sure the accounts list is not empty when Tab reaches it.
    store.save_setting("Profile1", "mail_profile", "Home");
    while_open([&] {
        // The controls that Tab visits, from the tab strip on.
        std::vector<std::string> order;
        window.findChild<QTabBar*>()->setFocus(Qt::TabFocusReason);
        // Eight presses from the tab bar pass the Accounts tab's focusable controls and the bottom
        // row, then wrap to the tab bar and back to the list. Controls absent from the expected
        // order, such as Cancel here, are not reached by Tab on this tab.
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.push_back(QApplication::focusWidget()->objectName().toStdString());
        }
        EXPECT_EQ(order, (std::vector<std::string>{"accounts_list", "Add_account", "Export", "Updates",
                                                   "Help", "cmdOK", "qt_tabwidget_tabbar", "accounts_list"}));
    });
}

TEST_F(OptionsWindowTest, EscapeCancelsOnlyOffTheAccountsTabAndEnterIsOk) {
    store.save_setting("Global", "check_frequency", "300");
    // This is a byte-for-byte copy of the settings file; Cancel must leave it unchanged even
    // though the slider is moved before it.
    const std::string before = test::read_file(store.path());
    while_open([&] {
        QTest::keyClick(&window, Qt::Key_Escape);
        EXPECT_TRUE(window.isVisible()) << "Cancel is disabled on the Accounts tab";
        QTabBar* bar = window.findChild<QTabBar*>();
        // Going to the second tab enables Cancel, so the next Escape closes the dialog.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        EXPECT_TRUE(button("cmdCancel")->isEnabled());
        window.findChild<QSlider*>("check_slider")->setValue(3);
        QTest::keyClick(&window, Qt::Key_Escape);
        EXPECT_FALSE(window.isVisible());
    });
    EXPECT_EQ(test::read_file(store.path()), before);

    while_open([&] {
        window.findChild<QCheckBox*>("play_sound")->setFocus();
        // Return on a focused tick box triggers OK instead of toggling the box. The slider was not
        // moved, so 300 is written back, and filter_setting comes from the preselected Normal
        // button.
        QTest::keyClick(window.findChild<QCheckBox*>("play_sound"), Qt::Key_Return);
        EXPECT_FALSE(window.isVisible());
    });
    EXPECT_EQ(global("check_frequency"), "300");
    EXPECT_EQ(global("filter_setting"), "normal");

    // The close box is Cancel too, on any tab.
    store.save_setting("Global", "check_frequency", "60");
    // The close box discards the slider change to 10, so the earlier value of 60 stays.
    while_open([&] {
        window.findChild<QSlider*>("check_slider")->setValue(10);
        window.close();
        EXPECT_FALSE(window.isVisible());
    });
    EXPECT_EQ(global("check_frequency"), "60");
}

TEST_F(OptionsWindowTest, ClicksEnableTheControlsTheySteer) {
    // Profile2 is the only account stored here, so it is what the report list selects and what the
    // accounts list holds first.
    store.save_setting("Global", "report_time", "never");
    store.save_setting("Profile2", "mail_profile", "Work");
    while_open([&] {
        window.tabs()->setCurrentIndex(1);
        // Each dependent control stays disabled until its steering tick box is clicked.
        EXPECT_FALSE(button("picksound")->isEnabled());
        click(tick("play_sound"));
        EXPECT_TRUE(button("picksound")->isEnabled());
        EXPECT_FALSE(tick("check_when_connect")->isEnabled());
        click(tick("uses_dial_up"));
        EXPECT_TRUE(tick("check_when_connect")->isEnabled());
        EXPECT_FALSE(tick("Friday")->isEnabled());
        click(tick("send_spam_reports"));
        EXPECT_TRUE(tick("Friday")->isEnabled());
        EXPECT_EQ(window.findChild<QComboBox*>("account_report_list")->currentText(), "Work");

        QSlider* slider = window.findChild<QSlider*>("check_slider");
        slider->setFocus();
        // Four steps right from the default slider position give "2 minutes 30 seconds", which OK
        // stores as 150 seconds (2 × 60 + 30).
        for (int i = 0; i < 4; ++i) QTest::keyClick(slider, Qt::Key_Right);
        EXPECT_EQ(window.findChild<QLabel*>("Label6")->text(), "2 minutes\n 30 seconds");

        window.tabs()->setCurrentIndex(0);
        QListWidget* accounts = window.findChild<QListWidget*>("accounts_list");
        EXPECT_FALSE(button("remove_account")->isEnabled());
        QTest::mouseClick(accounts->viewport(), Qt::LeftButton, {},
                          accounts->visualItemRect(accounts->item(0)).center());
        EXPECT_TRUE(button("remove_account")->isEnabled());
        EXPECT_TRUE(button("change_account")->isEnabled());

        window.tabs()->setCurrentIndex(3);
        EXPECT_FALSE(button("dnsbl_server")->isEnabled());
        click(tick("dnsbl"));
        EXPECT_TRUE(button("dnsbl_server")->isEnabled());

        // F1 on the Filter Settings tab records its help page; the expectation below also checks
        // that the page was recorded only once.
        QTest::keyClick(&window, Qt::Key_F1);
        button("cmdOK")->click();
    });
    EXPECT_EQ(pages, std::vector<std::string>{kHelpFilterPage}) << "F1 opens the page once";
    EXPECT_EQ(global("check_frequency"), "150");
    EXPECT_EQ(global("report_account"), "Work");
    EXPECT_EQ(global("use_blacklist"), "yes");
}

TEST_F(OptionsWindowTest, ThePurgeWarningComesByMouseAndByKeyboard) {
    while_open([&] {
        window.tabs()->setCurrentIndex(3);
        QCheckBox* purge = tick("Purge");
        // The answers are used in order: No refuses the first warning and leaves Purge unticked;
        // Yes accepts the second and ticks it.
        boxes.answers = {"No", "Yes"};
        click(purge);
        // QTRY polls while processing events, so the warning is counted even if it appears only
        // after the click returns.
        QTRY_VERIFY(!boxes.seen.empty());
        EXPECT_FALSE(purge->isChecked());
        purge->setFocus();
        QTest::keyClick(purge, Qt::Key_Space);
        QTRY_COMPARE(boxes.seen.size(), size_t{2});
        EXPECT_TRUE(purge->isChecked());
    });
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].kind, "question");
    // The warning is passed through message_box_text and shown as plain text.
    EXPECT_EQ(boxes.seen[0].text, message_box_text(purge_warning_text()).toStdString());
    EXPECT_TRUE(boxes.seen[0].plain_text);
}

TEST_F(OptionsWindowTest, CustomFiltersAddsStoresAndCancels) {
    // With no close button, the custom filters dialog ends only through its own buttons or Escape.
    EXPECT_FALSE(custom_window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(custom_window.windowTitle(), "Custom Filters");
    while_open([&] {
        window.tabs()->setCurrentIndex(3);
        // This is queued before Custom_button is clicked, so it runs once the custom dialog is up.
        // The click returns only after this callback has closed that dialog.
        QTimer::singleShot(0, &custom_window, [&] {
            boxes.answers = {"Weekly Widget Bulletin"};
            custom_window.button("addgood_phrase")->click();
            EXPECT_EQ(custom_window.list_box(ListKind::good)->item(0)->text(), "Weekly Widget Bulletin");
            // Remove stays disabled while nothing is selected in the bad phrase list.
            EXPECT_FALSE(custom_window.button("removebad_phrase")->isEnabled());
            custom_window.button("cmdOK")->click();
        });
        button("Custom_button")->click();
        EXPECT_TRUE(window.isVisible()) << "the options dialog stays open";
        QTimer::singleShot(0, &custom_window, [&] {
            boxes.answers = {"cheap pills"};
            custom_window.button("addbad_phrase")->click();
            // Escape cancels this second visit, so "cheap pills" is never stored.
            QTest::keyClick(&custom_window, Qt::Key_Escape);
        });
        button("Custom_button")->click();
        // This cancels the options dialog, yet the good phrase kept by the custom dialog's OK
        // stays stored, as the checks below expect.
        QTest::keyClick(&window, Qt::Key_Escape);  // the options dialog's Cancel
    });
    EXPECT_EQ(read_numbered_list(store, NumberedList::known_good_phrases),
              std::vector<std::string>{"Weekly Widget Bulletin"});
    EXPECT_TRUE(read_numbered_list(store, NumberedList::known_bad_phrases).empty());
    ASSERT_FALSE(boxes.seen.empty());
    // The first box seen is the input that asked for the good phrase.
    EXPECT_EQ(boxes.seen[0].title, kAddGoodPhraseTitle);
}

// Every caption and label shows its whole text: with the normal font, and with one half again as
// large (a desktop scaled to 150 % or a user's larger font). The dialog keeps within the screen
// (the offscreen one is 800 pixels wide, so the long tick box captions wrap at the larger size) and
// would need no more than a 1024x768 screen's room.
TEST_F(OptionsWindowTest, EveryTextFitsAtNormalAndLargerSizes) {
    // Each pass sets both dialogs' fonts, reloads their contents and checks every text at that
    // size.
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * scale);
        window.setFont(font);
        custom_window.setFont(font);
        std::vector<QWidget*> dialogs{&window, &custom_window};
        options.load_options();
        custom.load();
        for (QWidget* dialog : dialogs) {
            dialog->show();
            QApplication::processEvents();
            // The width and height of each dialog must stay within the room that screen_room gives
            // for it.
            const QSize room = screen_room(dialog);
            EXPECT_LE(dialog->width(), room.width()) << dialog->objectName().toStdString();
            EXPECT_LE(dialog->height(), room.height()) << dialog->objectName().toStdString();
            if (dialog == &window) {
                const QSize wanted = dialog->layout()->totalSizeHint();
                // The layout's preferred size must fit within 1016 by 730 pixels, which is the
                // 1024x768 bound less these margins.
                EXPECT_LE(wanted.width(), 1024 - 2 * 4) << wanted.width();
                EXPECT_LE(wanted.height(), 768 - 2 * 4 - 30) << wanted.height();
            }
            for (const char* name : {"cmdOK", "cmdCancel", "Help"}) {
                QPushButton* b = dialog->findChild<QPushButton*>(name);
                if (b == nullptr) continue;
                EXPECT_TRUE(dialog->rect().contains(b->geometry())) << name;
            }
            QTabWidget* tabs = dialog->findChild<QTabWidget*>();
            // The custom filters dialog has no tab widget, so the loop runs once and checks it as
            // it stands.
            for (int tab = 0; tab < (tabs != nullptr ? tabs->count() : 1); ++tab) {
                if (tabs != nullptr) tabs->setCurrentIndex(tab);
                QApplication::processEvents();
                for (QWidget* w : dialog->findChildren<QWidget*>()) {
                    // Widgets on other tabs are hidden and skipped here; visiting each tab in turn
                    // checks every child while it is visible.
                    if (!w->isVisible()) continue;
                    const std::string name =
                        w->objectName().toStdString() + " (" + w->metaObject()->className() + " in " +
                        (w->parentWidget() != nullptr ? w->parentWidget()->objectName().toStdString() : "") +
                        ")";
                    if (auto* l = qobject_cast<QLabel*>(w)) {
                        // A wrapped label needs the height its width calls for, and an unwrapped
                        // one needs its whole one-line width.
                        if (l->wordWrap()) {
                            EXPECT_GE(l->height(), l->heightForWidth(l->width())) << name;
                        } else {
                            EXPECT_GE(l->width(), l->sizeHint().width()) << name;
                        }
                    } else if (auto* t = qobject_cast<WrappingCheckBox*>(w)) {
                        // Wrapped to the width it has, and tall enough for every line.
                        EXPECT_GE(t->width(), t->minimumSizeHint().width()) << name;
                        EXPECT_GE(t->height(), t->heightForWidth(t->width())) << name;
                        // The tick box's rectangle, mapped into dialog coordinates, must lie
                        // inside the dialog.
                        EXPECT_TRUE(dialog->rect().contains(QRect(t->mapTo(dialog, QPoint(0, 0)), t->size())))
                            << name;
                    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                        EXPECT_GE(b->width(), b->sizeHint().width()) << name;
                        EXPECT_GE(b->height(), b->sizeHint().height()) << name;
                    } else if (auto* c = qobject_cast<QComboBox*>(w);
                               c != nullptr && c->objectName() == "report_times") {
                        // The report time shows whole ("12:00 AM"), its caption wrapping instead.
                        EXPECT_GE(c->width(), c->sizeHint().width()) << name;
                    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
                        // A group box must be at least as wide as its title text.
                        EXPECT_GE(g->width(), g->fontMetrics().horizontalAdvance(g->title())) << name;
                    }
                }
            }
            // Hiding the dialog lets the next show() lay it out again with the new font.
            dialog->hide();
        }
    }
}

// The report account's drop-down shows a long account name whole: the dialog never makes it
// narrower than the name, other captions wrapping instead, and yet needs no more than a 1024x768
// screen's room with the normal font and one half again as large. (Beside its caption, at the
// larger font, the name made the dialog wider than the screen, and the drop-down was cut.) The
// offscreen screen is 800 pixels wide, so only the normal size is seen laid out.
TEST_F(OptionsWindowTest, ALongReportAccountNameShowsWhole) {
    const std::string name = "Konstantinopoulou.Alexandra@mail.example-company.co.uk";
    store.save_setting("Profile1", "mail_profile", "Work");
    store.save_setting("Profile2", "mail_profile", name);
    store.save_setting("Global", "report_account", name);
    // A stored report time, alongside the account, gives the reporting controls values to show
    // when the dialog loads.
    store.save_setting("Global", "report_time", "12:00 AM");
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * scale);
        window.setFont(font);
        while_open([&] {
            window.tabs()->setCurrentIndex(1);
            QApplication::processEvents();
            auto* accounts = window.findChild<QComboBox*>("account_report_list");
            ASSERT_EQ(accounts->currentText().toStdString(), name);
            // The layout's total minimum size is the smallest the dialog can be made.
            const QSize least = window.layout()->totalMinimumSize();
            EXPECT_LE(least.width(), 1024 - 2 * 4) << least.width();
            EXPECT_LE(least.height(), 768 - 2 * 4 - 30) << least.height();
            // The minimum being wider than the drop-down's size hint shows that the whole name is
            // part of the least size.
            EXPECT_GT(least.width(), accounts->sizeHint().width()) << "the least size holds the whole name";
            if (scale == 1.0) {
                EXPECT_GE(window.width(), least.width());
                auto* frame = window.findChild<QGroupBox*>("reporting_frame");
                // At the normal size, the drop-down gets its full hinted width and sits inside the
                // reporting frame.
                EXPECT_GE(accounts->width(), accounts->sizeHint().width());
                EXPECT_TRUE(frame->rect().contains(accounts->geometry()))
                    << accounts->geometry().right() << " " << frame->rect().right();
            }
        });
    }
}

TEST_F(OptionsWindowTest, TheShellsOptionsCommandShowsTheDialog) {
    test::FakeAccountView account_view;
    AccountConfig accounts(m, account_view, AccountDialogPlatform{});
    SetupDialogs setup(m, accounts);
    setup.set_options(&options);
    bool shown = false;
    // The callback records whether the dialog was visible and then rejects it, so show_options()
    // returns.
    QTimer::singleShot(0, &window, [&] {
        shown = window.isVisible();
        window.done(QDialog::Rejected);
    });
    // The launch-homepage flag is set to 1 first, so the zero returned by show_options() shows it
    // was reset on the way to showing the dialog.
    options.set_launch_homepage_for_updates(1);
    EXPECT_EQ(setup.show_options(), 0) << "cleared before the dialog shows";
    EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace qf
