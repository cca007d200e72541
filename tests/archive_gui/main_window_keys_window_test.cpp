// The main window's keys and the search window with the real widgets, offscreen: each key is
// handled once, before the focused control, and keys typed into dialogs never reach the handler.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <vector>

#include "app/gui/main_window_frame.h"
#include "archive/archive_fakes.h"
#include "archive/archive_search.h"
#include "archive/gui/main_window_key_filter.h"
#include "archive/gui/preview_dialog.h"
#include "archive/gui/search_window.h"
#include "archive/main_window_keys.h"
#include "archive_gui/gui_waits.h"

namespace qf::test {
namespace {

// Each test gets a fresh main window holding three archived messages. It also gets fake delete
// prompt, preview and archive objects, and the real search window, key filter and key handler
// wired to them. Members are built in declaration order, so each one here comes after everything
// it takes: `browser` after the fakes, `search` after `browser`, and `keys` last.
class MainWindowKeysWindowTest : public SpamFolderTest {
  protected:
    // The rows are written, the search window and key filter are attached, and the window is
    // shown. The constructor then waits until the window is active, because every test's key
    // presses assume the window already takes keys.
    MainWindowKeysWindowTest() {
        m.store = &store;
        m.settings.show_preview = true;
        for (int i = 1; i <= 3; ++i) {
            // For i = 2 this gives "m2qf_uniq2", whose file body "message m2qf_uniq2" is what the
            // search tests look for.
            const std::string id = "m" + std::to_string(i) + "qf_uniq" + std::to_string(i);
            write_file(spam_file(id + ".eml"), "From: a@b\r\nSubject: s\r\n\r\nmessage " + id + "\r\n");
            SpamListRow row;
            row.text = id;
            row.sub_items = {"from", "subject " + std::to_string(i), "Mon 6/2 9:59 AM ", "Home",
                             spam_list_index_text(i)};
            // Each row goes on top, so after the loop the rows run m3, m2, m1 from the top.
            add_row_at_top(*list, row);
        }
        // The current row is chosen in code, not by a click, as start-up does; the arrow-key test
        // starts from this.
        list->select_row(0);
        search_window.attach(&search);
        filter.attach(&keys);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Pending events are processed after the focus change, so that any handling of it is done
    // before the click. The click sends both the press and the release to `focus`.
    void press(QWidget* focus, int key, Qt::KeyboardModifiers modifiers = {}) {
        focus->setFocus();
        QApplication::processEvents();
        QTest::keyClick(focus, static_cast<Qt::Key>(key), modifiers);
    }

    SettingsStore store{dir.file("settings.ini")};
    MainWindowFrame window;
    SpamListWidget* list = window.spamlist();
    FakeDeletePrompt prompt;
    FakePreviewWindow preview;
    FakeArchive mail;
    ArchiveBrowser browser{m, ArchiveBrowserViews{window, *list, prompt, preview, [] { return false; }, {}},
                           mail};
    SearchWindow search_window{&window, list};
    ArchiveSearch search{m, *list, search_window, browser};
    MainWindowKeyFilter filter{&window, list, window.preview_pane(), window.Search()};
    // Counts the runs of the first key action, which the tests reach with N.
    int checks = 0;
    MainWindowKeys keys{m,       window, *list,   filter,
                        browser, search, nullptr, MainWindowKeyActions{[this] { ++checks; }, {}, {}, {}}};
};

// N alone, with Shift and with Ctrl must each raise `checks` by exactly one from three different
// focused widgets. A key handled by both the filter and the focused control would count twice.
TEST_F(MainWindowKeysWindowTest, EachKeyIsHandledOnceWhereverTheFocusIs) {
    press(list, Qt::Key_N);
    EXPECT_EQ(checks, 1);
    press(window.preview_pane(), Qt::Key_N, Qt::ShiftModifier);
    EXPECT_EQ(checks, 2);
    // Ctrl moves the focus to the Search button before the N arrives there.
    press(window.Search(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(checks, 3);

    // Enter views from anywhere, Space only from the list.
    press(window.preview_pane(), Qt::Key_Return);
    // `preview.shown` grows by one for each time the fake preview is asked to show a message.
    EXPECT_EQ(preview.shown.size(), 1u);
    press(window.preview_pane(), Qt::Key_Space);
    EXPECT_EQ(preview.shown.size(), 1u);
    press(list, Qt::Key_Space);
    EXPECT_EQ(preview.shown.size(), 2u);
}

TEST_F(MainWindowKeysWindowTest, CtrlThenASelectsEveryRowAndCtrlAInThePaneItsText) {
    list->setFocus();
    // Only Ctrl is pressed, with no release yet, so its focus move happens before A is sent. A and
    // the release then go to whichever widget holds the focus by then.
    QTest::keyPress(list, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), window.Search()) << "Ctrl gives the Search button the focus";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Control);
    // All three rows must end up selected, not only the current one.
    for (int row = 0; row < 3; ++row) EXPECT_TRUE(list->row_selected(row)) << row;

    window.set_preview_text("pane words");
    list->select_row(0);
    // The A of Ctrl+A arriving while the pane still has the focus (Ctrl pressed before the pane
    // got it).
    window.preview_pane()->setFocus();
    QApplication::processEvents();
    // `sendEvent` hands the key straight to the pane, so no Ctrl press can move the focus first.
    // The pane's own text gets selected, and the list keeps only row 0 selected.
    QKeyEvent ctrl_a(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("a"));
    QApplication::sendEvent(window.preview_pane(), &ctrl_a);
    EXPECT_EQ(window.preview_pane()->textCursor().selectedText(), "pane words");
    EXPECT_FALSE(list->row_selected(1));

    // Esc: only the first row.
    list->select_row(2);
    // Several rows are selected and row 2 is current. Esc must still leave only row 0 selected and
    // current.
    list->select_all_rows();
    press(list, Qt::Key_Escape);
    EXPECT_TRUE(list->row_selected(0));
    EXPECT_FALSE(list->row_selected(1));
    EXPECT_EQ(list->current_row(), 0);
}

TEST_F(MainWindowKeysWindowTest, KeysTypedIntoDialogsNeverReachTheMainWindow) {
    // Into the search's input box (opened by F), then cancelled.
    std::string title, label;
    // The handler is registered before the key because F opens a modal input box. `press` does not
    // return until that box closes, and the waiting timer runs inside the box's event loop.
    on_next_modal_window([&](QWidget* w) {
        auto* input = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(input, nullptr);
        title = input->windowTitle().toStdString();
        label = input->labelText().toStdString();
        auto* edit = input->findChild<QLineEdit*>();
        // "nnn" holds N and Shift+F7 is a main-window key. Neither must reach the handler while
        // the box has the keys, and Esc then cancels the box.
        QTest::keyClicks(edit, "nnn");
        QTest::keyClick(edit, Qt::Key_F7, Qt::ShiftModifier);
        QTest::keyClick(edit, Qt::Key_Escape);
    });
    press(list, Qt::Key_F);
    EXPECT_EQ(title, "Search");
    EXPECT_EQ(label, "Enter a word or phrase to search\nintercepted messages for:");
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(m.settings.debug_log, 1) << "Shift+F7 in the box switched nothing";

    // Into the preview window.
    QtPreviewWindow real_preview(m, &window, nullptr);
    // A real preview dialog over the main window gets N, Return and Esc. Esc closes it with the
    // answer "", and neither `checks` nor the fake preview may have moved.
    PreviewFields fields;
    on_next_modal_window([](QWidget* w) {
        QTest::keyClick(w, Qt::Key_N);
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_Escape);
    });
    EXPECT_EQ(real_preview.showpreview(fields), "");
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(preview.shown.size(), 0u);
}

TEST_F(MainWindowKeysWindowTest, SearchFindsSaysNoMatchesAndHandsBackTheList) {
    // Answers the input box with `text`, then runs `then` on the next modal window (if any).
    const auto answer_input = [](const std::string& text, std::function<void(QWidget*)> then = {}) {
        // After the accept, `then` waits with `input` excluded. A poll that still sees the closing
        // input box as the active modal window then does not hand it to `then`.
        on_next_modal_window([text, then](QWidget* w) {
            auto* input = qobject_cast<QInputDialog*>(w);
            ASSERT_NE(input, nullptr);
            input->setTextValue(QString::fromStdString(text));
            input->accept();
            if (then) on_next_modal_window(then, input);
        });
    };
    // Upper-case text still finds "message m2qf_uniq2" in row 1. The pane then shows that body
    // with its "\r\n" as "\n", and the search window is hidden again.
    answer_input("MESSAGE M2QF");
    press(list, Qt::Key_F3);
    EXPECT_EQ(list->row_text(list->current_row()), "m2qf_uniq2");
    EXPECT_FALSE(search_window.isVisible());
    EXPECT_EQ(window.preview_pane()->toPlainText(), "message m2qf_uniq2\n");

    std::string box_title, box_text;
    answer_input("nowhere", [&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        box_title = box->windowTitle().toStdString();
        box_text = box->text().toStdString();
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        box->accept();
    });
    // A term that matches nothing brings a plain-text "No matches found." box and leaves no saved
    // search term.
    press(list, Qt::Key_F3);
    EXPECT_EQ(box_title, "Search");
    EXPECT_EQ(box_text, "No matches found.");
    EXPECT_EQ(m.search.search_term, "");
}

TEST_F(MainWindowKeysWindowTest, TheArrowKeysMoveTheSelectionFromARowTheProgramChose) {
    // Rows m3, m2, m1; the program made the first one current, as start-up does.
    const auto selected = [&] {
        // Indices of every selected row, top to bottom.
        std::vector<int> rows;
        for (int row = 0; row < list->row_count(); ++row) {
            if (list->row_selected(row)) rows.push_back(row);
        }
        return rows;
    };
    // Down from the row the program chose moves to row 1 and selects only it, without extending
    // the selection.
    press(list, Qt::Key_Down);
    EXPECT_EQ(list->current_row(), 1);
    EXPECT_EQ(selected(), std::vector<int>{1}) << "after the row chosen at the start";

    // Esc makes row 0 current and the only selected row again, so the next Down lands on row 1
    // once more.
    press(list, Qt::Key_Escape);
    press(list, Qt::Key_Down);
    EXPECT_EQ(list->current_row(), 1);
    EXPECT_EQ(selected(), std::vector<int>{1}) << "after Esc";

    // Up returns to row 0. The search then makes row 1 current, and Down from there must select
    // row 2 alone.
    press(list, Qt::Key_Up);
    on_next_modal_window([](QWidget* w) {
        auto* input = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(input, nullptr);
        input->setTextValue(QStringLiteral("message m2qf"));
        input->accept();
    });
    press(list, Qt::Key_F3);
    ASSERT_EQ(list->current_row(), 1);
    press(list, Qt::Key_Down);
    EXPECT_EQ(list->current_row(), 2);
    EXPECT_EQ(selected(), std::vector<int>{2}) << "after a search";

    // Delete takes the row the arrow moved to.
    press(list, Qt::Key_Delete);
    // Delete acts on row 2 (m1): the prompt is asked once, the row goes, and only m1's file is
    // removed.
    EXPECT_EQ(prompt.asked, 1);
    ASSERT_EQ(list->row_count(), 2);
    EXPECT_EQ(list->row_text(0), "m3qf_uniq3");
    EXPECT_EQ(list->row_text(1), "m2qf_uniq2");
    EXPECT_FALSE(std::filesystem::exists(spam_file("m1qf_uniq1.eml")));
    EXPECT_TRUE(std::filesystem::exists(spam_file("m2qf_uniq2.eml")));
}

TEST_F(MainWindowKeysWindowTest, EveryWayOfClosingTheSearchWindowStopsTheSearch) {
    // Enough rows that the search lets events through (every 40th row) well before its end.
    for (int i = 4; i <= 300; ++i) {
        // Rows for i = 4 through 300 make 300 in all. Their bodies hold none of "not anywhere", so
        // an unstopped search reads every row.
        const std::string id = "m" + std::to_string(i) + "qf_uniq" + std::to_string(i);
        write_file(spam_file(id + ".eml"), "From: a@b\r\nSubject: s\r\n\r\nnothing to find\r\n");
        SpamListRow row;
        row.text = id;
        row.sub_items = {"from", "subject", "Mon 6/2 9:59 AM ", "Home", spam_list_index_text(i)};
        add_row_at_top(*list, row);
    }
    const int rows = list->row_count();
    // A search that ran on would end in "No matches found."; such a box is answered and counted.
    int boxes = 0;
    // Polls every 5 ms for a message box and accepts and counts any it finds, so a search that did
    // run to its end cannot block the test.
    QTimer box_closer;
    box_closer.setInterval(5);
    QObject::connect(&box_closer, &QTimer::timeout, [&boxes] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            box->accept();
        }
    });
    box_closer.start();

    struct Case {
        const char* how;
        int at_delivery;  // 1: while the window is first shown; 3: at the 40th row
        std::function<void(SearchWindow&)> close;
    };
    const Case cases[] = {
        {"Esc at the 40th row", 3, [](SearchWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"Esc as the window opens", 1, [](SearchWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"the close box", 3, [](SearchWindow& w) { w.close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Each case starts from row 1 with no saved position or term, so no case depends on the
        // one before it.
        list->select_row(1);
        m.search.search_position = 0;
        m.search.search_term.clear();
        int deliveries = 0;
        bool visible_when_closed = false;
        // On the `at_delivery`-th call, the hook records whether the search window is visible and
        // then closes it. It processes events so the close is handled while the search is still
        // running.
        t.pump.on_deliver = [&] {
            if (++deliveries != c.at_delivery) return;
            visible_when_closed = search_window.isVisible();
            c.close(search_window);
            QApplication::processEvents();
        };
        on_next_modal_window([](QWidget* w) {
            auto* input = qobject_cast<QInputDialog*>(w);
            ASSERT_NE(input, nullptr);
            input->setTextValue(QStringLiteral("not anywhere"));
            input->accept();
        });
        press(list, Qt::Key_F3);
        // The hook captures `c`, `deliveries` and `visible_when_closed` by reference and must not
        // outlive this iteration.
        t.pump.on_deliver = nullptr;
        EXPECT_TRUE(visible_when_closed);
        EXPECT_TRUE(m.search.kill_search);
        // A stop requested at the third delivery, the 40th row, leaves the position at 40 or less.
        // Stopped earlier, it is lower still.
        EXPECT_LE(m.search.search_position, 40) << "the search read on after its window was closed";
        EXPECT_LT(m.search.search_position, rows);
        EXPECT_FALSE(search_window.isVisible());
        EXPECT_EQ(boxes, 0) << "a stopped search says nothing";
        EXPECT_EQ(list->current_row(), 1) << "the current row stays where it was";
        EXPECT_EQ(m.search.search_term, "not anywhere") << "a stopped search keeps its text";
    }
}

}  // namespace
}  // namespace qf::test
