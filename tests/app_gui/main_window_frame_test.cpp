#include "app/gui/main_window_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTest>
#include <QToolTip>

#include "app/main_frame.h"
#include "platform/gui/plain_text.h"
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

// The window at its default size, laid out again whenever it asks (as the frame logic does).
class LaidOutWindow {
  public:
    LaidOutWindow() {
        QObject::connect(&window, &MainWindowFrame::resized, [this] { lay_out(); });
        window.show_normal();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        lay_out();
    }
    void lay_out() {
        window.apply_layout(
            compute_form_layout(window.width_twips(), window.scale_height_twips(), true, 2, false));
    }
    QRect in_window(const QWidget* w) const { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); }

    MainWindowFrame window;
};

// While a check has failed, its words can be read without hovering: at the window's default size,
// in the normal and in a large font, they take a line of their own above the status bar, whole,
// clear of the Search and Help buttons, and the list and its frames make room for it.
TEST(MainWindowFrameTest, AFailedCheckIsReadWholeAtTheDefaultSize) {
    const QFont normal = QApplication::font();
    QFont large = normal;
    large.setPointSizeF(normal.pointSizeF() * 1.5);
    const std::string texts[] = {
        "Last check of Work failed: could not log on (Login failed: -ERR [AUTH] Authentication failed.)",
        "Last check of Home failed: could not log on (Login failed: -ERR [AUTH] Authentication failed.); "
        "Last check of Work failed: could not log on (Connection refused)",
    };
    for (const QFont& font : {normal, large}) {
        QApplication::setFont(font);
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::to_string(font.pointSizeF()) + "pt: " + text);
            LaidOutWindow laid_out;
            MainWindowFrame& w = laid_out.window;
            const QSize size = w.size();
            const int32_t full_height = w.scale_height_twips();

            w.set_status_text(kStatusFailedChecks, text);
            EXPECT_EQ(w.status_text(kStatusFailedChecks), text);
            QLabel* line = w.status_panel(kStatusFailedChecks);
            ASSERT_TRUE(line->isVisible());
            EXPECT_EQ(line->textFormat(), Qt::PlainText);
            // Every word is shown, none cut off: the rows hold the whole text (broken at blanks or
            // after a hyphen) and fit the line.
            const QStringList rows = line->text().split(QLatin1Char('\n'));
            const auto without_blanks = [](QString t) { return t.remove(QLatin1Char(' ')).toStdString(); };
            EXPECT_EQ(without_blanks(rows.join(QString())), without_blanks(QString::fromStdString(text)));
            EXPECT_FALSE(line->text().contains(QChar(0x2026)));
            EXPECT_TRUE(line->toolTip().isEmpty()) << "nothing is left for a tip to show";
            // The room the text is drawn in: the line less its margin all round and its indent on
            // either side.
            const int padding = line->margin() + line->indent();
            const QRect room =
                line->contentsRect().adjusted(padding, line->margin(), -padding, -line->margin());
            for (const QString& row : rows)
                EXPECT_LE(line->fontMetrics().horizontalAdvance(row), room.width()) << row.toStdString();
            EXPECT_GE(
                room.height(),
                line->fontMetrics().boundingRect(room, Qt::AlignLeft | Qt::AlignTop, line->text()).height());
            // Its own line: across the window above the status bar, clear of Search and Help and of
            // the controls, which share out the height that is left.
            const QRect place = laid_out.in_window(line);
            EXPECT_EQ(w.size(), size) << "the window keeps its size";
            EXPECT_EQ(place.left(), 0);
            EXPECT_EQ(place.width(), w.width());
            EXPECT_LE(place.bottom(), w.statusBar()->geometry().top());
            EXPECT_FALSE(place.intersects(laid_out.in_window(w.Search())));
            EXPECT_FALSE(place.intersects(laid_out.in_window(w.Help())));
            EXPECT_LT(w.scale_height_twips(), full_height);
            for (const QWidget* c :
                 {static_cast<QWidget*>(w.Frame1()), static_cast<QWidget*>(w.Frame2()),
                  static_cast<QWidget*>(w.spamlist()), static_cast<QWidget*>(w.preview_pane())})
                EXPECT_LE(laid_out.in_window(c).bottom(), place.top() + 1) << c->objectName().toStdString();
            // Search and Help stay on the status bar.
            EXPECT_GE(laid_out.in_window(w.Help()).top(), w.statusBar()->geometry().top() - 1);

            // Once every check succeeds again, the line goes and the controls take its room back.
            w.set_status_text(kStatusFailedChecks, "");
            EXPECT_FALSE(line->isVisible());
            EXPECT_EQ(w.scale_height_twips(), full_height);
            EXPECT_EQ(w.status_text(kStatusFailedChecks), "");
        }
    }
    QApplication::setFont(normal);
}

// Failures too many for the line's rows: the last row ends in "...", and the whole text is the
// line's tip, shown as it is.
TEST(MainWindowFrameTest, FailuresTooLongForTheLineAreWholeInItsTip) {
    LaidOutWindow laid_out;
    MainWindowFrame& w = laid_out.window;
    std::string text;
    for (int i = 1; i <= 10; ++i) {
        if (!text.empty()) text += "; ";
        text += "Last check of <b>Account " + std::to_string(i) +
                "</b> failed: could not log on (Login failed: -ERR [AUTH] Authentication failed.)";
    }
    w.set_status_text(kStatusFailedChecks, text);
    QLabel* line = w.status_panel(kStatusFailedChecks);
    const QStringList rows = line->text().split(QLatin1Char('\n'));
    EXPECT_EQ(rows.size(), FailedChecksLine::kMaxRows);
    EXPECT_TRUE(rows.back().endsWith(QChar(0x2026))) << rows.back().toStdString();
    EXPECT_TRUE(rows.front().startsWith(QStringLiteral("Last check of <b>Account 1</b> failed")));
    EXPECT_LE(laid_out.in_window(line).bottom(), w.statusBar()->geometry().top());
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), line->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(line, &help);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), plain_tip(QString::fromStdString(text)));
    QToolTip::hideText();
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

// What the program set aside or read only in part is shown in a notice that waits for no one, with
// the main window hidden in the tray as it is after a start: the program goes on while it is up,
// a notice told meanwhile joins it, and once it is answered a later notice opens a box of its own.
// Its text is plain (file names come from outside).
TEST(MainWindowFrameTest, NoticesAreShownWithoutHoldingTheProgramUp) {
    MainWindowFrame w;
    EXPECT_EQ(w.notice_box(), nullptr);
    w.show_notice("/spam/index2.txt belongs to another user <b>x</b>; it was moved aside");
    QMessageBox* box = w.notice_box();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing waits for the box";
    EXPECT_EQ(box->windowTitle(), "Quillfen");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    w.show_notice("/spam/log.txt is a symbolic link");
    EXPECT_EQ(w.notice_box(), box);
    EXPECT_TRUE(box->text().startsWith("/spam/index2.txt belongs to another user <b>x</b>"));
    EXPECT_TRUE(box->text().endsWith("\n\n/spam/log.txt is a symbolic link")) << box->text().toStdString();

    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    QTRY_COMPARE(w.notice_box(), nullptr);
    w.show_notice("/spam/qf.tmp is a symbolic link");
    ASSERT_NE(w.notice_box(), nullptr);
    EXPECT_EQ(w.notice_box()->text(), "/spam/qf.tmp is a symbolic link");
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
