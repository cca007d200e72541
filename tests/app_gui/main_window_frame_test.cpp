#include "app/gui/main_window_frame.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>

#include "app/main_frame.h"
#include "platform/gui/tray.h"

namespace qf {
namespace {

TEST(MainWindowFrameTest, ControlsAreWhereTheLayoutPutsThem) {
    MainWindowFrame w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const double tpp = w.twips_per_pixel_x();
    const FormLayout l = compute_form_layout(w.width_twips(), w.scale_height_twips(), true, 2, false);
    w.apply_layout(l);
    const auto px = [&](int32_t twips) { return twips_to_pixels(twips, tpp); };
    EXPECT_EQ(w.spamlist()->geometry(), QRect(px(1350), px(990), px(l.spamlist.width), px(l.spamlist.height)));
    EXPECT_EQ(w.preview_pane()->y(), px(l.preview_pane.top));
    EXPECT_TRUE(w.preview_pane()->isVisible());
    EXPECT_FALSE(w.spamlist()->isColumnHidden(4));
    EXPECT_TRUE(w.spamlist()->isColumnHidden(0));
    EXPECT_TRUE(w.spamlist()->isColumnHidden(5));
    EXPECT_EQ(w.spamlist()->header()->sectionViewportPosition(1), 0) << "the hidden ID column takes no room";
    EXPECT_EQ(w.Help()->x(), px(l.help.left));
    EXPECT_EQ(w.Frame1()->title(), "Intercepted Spam");
    EXPECT_EQ(w.CheckNow()->toolTip(), "Check for New Spam");
    EXPECT_EQ(w.Options()->toolTip(), "Configure Quillfen");
    EXPECT_EQ(w.status_text(kStatusState), "Next Check:");
    EXPECT_EQ(w.status_text(kStatusHeld), "Items Held:");

    w.apply_layout(compute_form_layout(w.width_twips(), w.scale_height_twips(), false, 1, false));
    EXPECT_FALSE(w.preview_pane()->isVisible());
    EXPECT_TRUE(w.spamlist()->isColumnHidden(4));
}

TEST(MainWindowFrameTest, SizeLimitsHoldAndCanBeRemoved) {
    MainWindowFrame w;
    WindowSizeTable table;
    set_window_size_limits(table, w, kMainMinWidth, kMainMinHeight, kMainMaxWidth, kMainMaxHeight);
    const double tpp = w.twips_per_pixel_x();
    w.resize(10, 10);
    EXPECT_EQ(w.width(), twips_to_pixels(kMainMinWidth, tpp));
    EXPECT_EQ(w.height(), twips_to_pixels(kMainMinHeight, w.twips_per_pixel_y()));
    w.resize(100000, 100000);
    EXPECT_EQ(w.width(), twips_to_pixels(kMainMaxWidth, tpp));
    remove_window_size_limits(table, w);
    w.resize(10, 10);
    EXPECT_LT(w.width(), twips_to_pixels(kMainMinWidth, tpp));
}

TEST(MainWindowFrameTest, SpamListKeepsRowsInTheOrderTheyAreAdded) {
    MainWindowFrame w;
    SpamListView& list = w.spam_list();
    list.add_row(1, "firstqf_uniq1");
    const int row = list.add_row(1, "secondqf_uniq2");
    list.set_sub_item(row, kSubSubject, "<b>not markup</b>");
    EXPECT_EQ(list.row_count(), 2);
    EXPECT_EQ(list.row_text(0), "secondqf_uniq2");
    EXPECT_EQ(list.find_prefix("first"), 1);
    EXPECT_EQ(list.find_prefix("none"), -1);
    EXPECT_EQ(w.spamlist()->topLevelItem(0)->text(kSubSubject), "<b>not markup</b>");
    list.select_row(1);
    EXPECT_EQ(list.selected_row(), 1);
    list.remove_row(0);
    EXPECT_EQ(list.row_count(), 1);
}

// A failed check's words take the status bar's free room, never widen the window, and show in
// full as the panel's tip where the room is too small.
TEST(MainWindowFrameTest, FailedChecksShowInTheStatusBarWithoutWideningTheWindow) {
    MainWindowFrame window;
    window.show_normal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int width = window.width();
    const std::string text =
        "Last check of Home failed: could not log on (Login failed: -ERR [AUTH] Authentication failed.); "
        "Last check of Work failed: could not log on (Connection refused)";
    window.set_status_text(kStatusFailedChecks, text);
    QLabel* panel = window.status_panel(kStatusFailedChecks);
    EXPECT_EQ(window.status_text(kStatusFailedChecks), text);
    EXPECT_EQ(panel->toolTip().toStdString(), text);
    QTest::qWait(0);
    EXPECT_EQ(window.width(), width);
    const QString shown = panel->text();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_LT(shown.size(), static_cast<qsizetype>(text.size())) << "cut to the room it has";
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(panel->fontMetrics().horizontalAdvance(shown), panel->contentsRect().width());
    // The other panels keep their texts.
    window.set_status_text(kStatusState, "Next Check: 25 seconds");
    EXPECT_EQ(window.status_text(kStatusState), "Next Check: 25 seconds");
    EXPECT_EQ(window.status_text(kStatusFailedChecks), text);

    window.set_status_text(kStatusFailedChecks, "");
    EXPECT_EQ(panel->text(), "");
    EXPECT_EQ(panel->toolTip(), "");
}

TEST(MainWindowFrameTest, CloseBoxIsHandedToTheFrameLogic) {
    MainWindowFrame w;
    w.show();
    int asked = 0;
    QObject::connect(&w, &MainWindowFrame::close_requested, [&] { ++asked; });
    EXPECT_FALSE(w.close());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(message_box_text("a\r\rb"), "a\n\nb");
}

TEST(MainWindowFrameTest, WithoutATrayTheWindowCarriesTheTrayMenusCommands) {
    MainWindowFrame w;
    int relayouts = 0;
    QObject::connect(&w, &MainWindowFrame::resized, [&] { ++relayouts; });
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_FALSE(w.menuBar()->isVisible()) << "with a tray the window has no menu bar";
    const int32_t full_height = w.scale_height_twips();
    int closes = 0, checks = 0;
    QObject::connect(w.close_action(), &QAction::triggered, [&] { ++closes; });
    QObject::connect(w.check_now_action(), &QAction::triggered, [&] { ++checks; });
    // Ctrl+Q closes wherever the focus is, menu bar or not.
    QTest::keyClick(w.spamlist(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(closes, 1);

    relayouts = 0;
    w.show_window_commands(true);
    EXPECT_GE(relayouts, 1) << "the controls are laid out again for the smaller area";
    ASSERT_TRUE(w.menuBar()->isVisible());
    QStringList menus;
    for (QAction* a : w.menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, QStringList{"&File"});
    QStringList texts;
    for (QAction* a : w.file_menu()->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts, (QStringList{"&Check Now", "-", "&Close"}));
    EXPECT_EQ(w.close_action()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    w.check_now_action()->trigger();
    EXPECT_EQ(checks, 1);
    QTest::keyClick(w.preview_pane(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(closes, 2);

    // The controls share out the height below the menu bar and stay clear of it and of the
    // window's lower edge.
    const int menu = w.menuBar()->height();
    EXPECT_LT(w.scale_height_twips(), full_height);
    const double tpp = w.twips_per_pixel_y();
    const FormLayout l = compute_form_layout(w.width_twips(), w.scale_height_twips(), true, 1, false);
    w.apply_layout(l);
    const auto in_window = [&](QWidget* c) { return QRect(c->mapTo(&w, QPoint(0, 0)), c->size()); };
    EXPECT_GE(in_window(w.Frame2()).top(), menu);
    EXPECT_GE(in_window(w.Help()).top(), menu + twips_to_pixels(l.help.top, tpp) - 1);
    EXPECT_LE(in_window(w.Help()).bottom(), w.height());
    EXPECT_LE(in_window(w.Frame1()).bottom(), w.statusBar()->geometry().top() + 1);

    w.show_window_commands(false);
    EXPECT_FALSE(w.menuBar()->isVisible());
    EXPECT_EQ(w.scale_height_twips(), full_height);
}

TEST(TrayTest, MenuHoldsItsCommandsAndIsSwitchedOffDuringSetUp) {
    QtTrayIcon tray;
    QStringList texts;
    for (QAction* a : tray.menu().actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts, (QStringList{"&Check Now", "-", "&Restore", "&Close"}));
    bool setting_up = true;
    tray.set_menu_allowed([&] { return !setting_up; });
    emit tray.menu().aboutToShow();
    EXPECT_FALSE(tray.close_action()->isEnabled());
    setting_up = false;
    emit tray.menu().aboutToShow();
    EXPECT_TRUE(tray.close_action()->isEnabled());
    int closes = 0;
    QObject::connect(&tray, &QtTrayIcon::close_requested, [&] { ++closes; });
    tray.close_action()->trigger();
    EXPECT_EQ(closes, 1);
    tray.modify(TrayPicture::checking, std::string(300, 't'));
    EXPECT_EQ(tray.icon().toolTip().size(), 127);
    for (const TrayPicture p : {TrayPicture::idle, TrayPicture::checking, TrayPicture::mail_waiting})
        EXPECT_FALSE(tray_picture_icon(p).pixmap(16, 16).isNull());
}

}  // namespace
}  // namespace qf
