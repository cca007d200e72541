// The spam list, the preview pane and deletion in the real main window, driven with mouse and
// key events over a spam folder made by each test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <filesystem>
#include <functional>

#include "app/gui/archive_browser_wiring.h"
#include "app/gui/main_window_frame.h"
#include "app/main_frame.h"
#include "app/startup_index.h"
#include "archive/archive_browser.h"
#include "archive/archive_samples.h"
#include "archive/gui/delete_prompt_dialog.h"
#include "archive/gui/preview_dialog.h"
#include "archive/message_display.h"
#include "mailcheck/spam_folder.h"
#include "platform/gui/plain_text.h"
#include "platform/settings_store.h"
#include "support/shell_fakes.h"

namespace qf::test {
namespace {

using Ids = std::vector<std::string>;

// Runs `act` on the next modal window as soon as it is open. A window that is still open after
// five seconds is closed, so a test that waits for the wrong window fails instead of hanging.
void on_next_modal(std::function<void(QWidget*)> act) {
    // Both timers live on the heap because the lambda runs after this function has returned. The
    // caller's next action opens the modal, and this timer fires every 5 ms inside that modal's
    // nested event loop.
    auto* timer = new QTimer;
    auto* waited = new QElapsedTimer;
    waited->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, act] {
        QWidget* modal = QApplication::activeModalWidget();
        // Keep polling until a modal appears or 5000 ms have passed.
        if (modal == nullptr && waited->elapsed() < 5000) return;
        // Stopping first makes act run only once. The timer is removed with deleteLater because it
        // is still inside its own timeout slot; the elapsed timer is not a QObject, so it is
        // deleted directly.
        timer->stop();
        timer->deleteLater();
        delete waited;
        if (modal == nullptr) {
            // ADD_FAILURE marks the test failed without aborting it, which is why the early return
            // is needed here.
            ADD_FAILURE() << "no modal window opened";
            return;
        }
        act(modal);
    });
    timer->start();
}

class SpamListWindowTest : public SpamFolderTest {
  protected:
    // Members are built in declaration order before this body runs, so the browser already exists
    // when the window is connected to it. Every test therefore starts with the preview shown and
    // two accounts unless it changes them before start().
    SpamListWindowTest() {
        m.store = &store;
        m.settings.show_preview = true;
        m.schedule.account_count = 2;
        connect_archive_browser(window, browser);
    }

    // index2.txt with one spam record per message (oldest first) and their archive files.
    struct Message {
        std::string id, source, from, subject, received, account;
    };
    // Records are appended in the given order, so the last message is the newest. A message with
    // an empty source gets an index record but no .eml file.
    void make_folder(const std::vector<Message>& messages) {
        std::string index;
        for (const Message& msg : messages) {
            index += spam_record(msg.id, msg.account, msg.from, msg.subject, msg.received);
            if (!msg.source.empty()) write_file(spam_file(msg.id + ".eml"), msg.source);
        }
        write_file(spam_file("index2.txt"), index);
    }

    // Geometry is only real once the window is exposed. The layout is applied after that, from the
    // window's size in twips, so the row and header positions that the click helpers compute match
    // what is drawn.
    void start() {
        load_spam_list(m, window, browser);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.apply_layout(compute_form_layout(window.width_twips(), window.scale_height_twips(),
                                                m.settings.show_preview, m.schedule.account_count, false));
    }

    // Row text is the message id, read in display order, so the result reflects the current sort.
    Ids ids() const {
        Ids out;
        for (int row = 0; row < list->row_count(); ++row) out.push_back(list->row_text(row));
        return out;
    }
    std::string pane() const { return window.preview_pane()->toPlainText().toStdString(); }
    // Mouse events for the tree go to its viewport, so the row's centre is taken in viewport
    // coordinates.
    QPoint row_point(int row) const { return list->visualItemRect(list->topLevelItem(row)).center(); }
    void click_row(int row, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, row_point(row));
    }
    void click_header(int column) {
        QHeaderView* header = list->header();
        // The click lands 4 px inside the section's left edge, at half the header height, so it
        // falls within that column's section.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 4, header->height() / 2));
    }
    // The id and index columns must stay hidden with zero width, which leaves From as the first
    // visible column at x = 0.
    void expect_key_columns_hidden() {
        for (const int column : {SpamListWidget::kColId, SpamListWidget::kColIndex}) {
            EXPECT_TRUE(list->isColumnHidden(column)) << column;
            EXPECT_EQ(list->header()->sectionSize(column), 0) << column;
        }
        EXPECT_EQ(list->header()->sectionViewportPosition(SpamListWidget::kColFrom), 0);
    }

    SettingsStore store{dir.file("settings.ini")};
    MainWindowFrame window;
    SpamListWidget* list = window.spamlist();
    QtDeletePrompt prompt{&window};
    QtPreviewWindow message_window{m, &window, nullptr};
    FakeArchive mail;
    bool progress_shown = false;
    // The lambda reads progress_shown on each call, so a test can flip it at any time to make the
    // check's progress window count as shown or not.
    ArchiveBrowser browser{m,
                           ArchiveBrowserViews{window, *window.spamlist(), prompt, message_window,
                                               [this] { return progress_shown; }, {}},
                           mail};
};

TEST_F(SpamListWindowTest, StartUpListsTheNewestFirstAndShowsItsText) {
    // With the preview off, the pane is still expected to be filled for the current row.
    m.settings.show_preview = false;
    // The middle record has no archive file, so it is left out of the list; the other two are
    // listed newest first.
    make_folder(
        {{"oldqf_uniq1", kPlainMessage, "deals@pills.example", "Cheap pills", "Mon 6/2 9:59 AM ", "Home"},
         {"goneqf_uniq2", "", "x@x", "gone", "Mon 6/2 10:00 AM ", "Home"},
         {"newqf_uniq3", kMultipartMessage, "news@letters.example", "Newsletter", "Mon 6/2 10:01 AM ",
          "Work"}});
    start();
    EXPECT_EQ(ids(), (Ids{"newqf_uniq3", "oldqf_uniq1"}));
    EXPECT_EQ(list->current_row(), 0);
    EXPECT_TRUE(list->row_selected(0));
    EXPECT_EQ(pane(), "Plain words of the letter") << "filled even while the pane is hidden";
    // The index sub-item is the record's position in index2.txt, zero-padded to ten digits: the
    // third record reads 0000000003.
    EXPECT_EQ(list->sub_item(0, kSubIndex), "0000000003");
    EXPECT_EQ(list->sub_item(1, kSubIndex), "0000000001");
    EXPECT_EQ(list->topLevelItem(0)->text(SpamListWidget::kColAccount), "Work");
    expect_key_columns_hidden();
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
}

// Received sorts by index position, not by the date text. cqf_uniq3 is dated 6/2, before the
// others, yet it comes last ascending because it is third in the index. From and Subject ignore
// case (Alice before bob, apple before Mango), and the row made current by the click must follow
// its row through every sort.
TEST_F(SpamListWindowTest, HeaderClicksSortEachColumnBothWaysAndKeepTheCurrentRow) {
    make_folder({{"aqf_uniq1", kPlainMessage, "bob@x", "Zebra", "Tue 6/10 9:59 AM ", "Work"},
                 {"bqf_uniq2", kPlainMessage, "Alice@x", "apple", "Tue 6/10 10:01 AM ", "Home"},
                 {"cqf_uniq3", kPlainMessage, "carol@x", "Mango", "Mon 6/2 8:00 AM ", "Away"}});
    start();
    click_row(1);
    ASSERT_EQ(list->row_text(list->current_row()), "bqf_uniq2");

    struct Step {
        int column;
        Ids order;
    } steps[] = {
        {SpamListWidget::kColReceived, {"aqf_uniq1", "bqf_uniq2", "cqf_uniq3"}},  // by arrival, oldest first
        {SpamListWidget::kColReceived, {"cqf_uniq3", "bqf_uniq2", "aqf_uniq1"}},
        {SpamListWidget::kColFrom, {"bqf_uniq2", "aqf_uniq1", "cqf_uniq3"}},
        {SpamListWidget::kColFrom, {"cqf_uniq3", "aqf_uniq1", "bqf_uniq2"}},
        {SpamListWidget::kColSubject, {"bqf_uniq2", "cqf_uniq3", "aqf_uniq1"}},
        {SpamListWidget::kColSubject, {"aqf_uniq1", "cqf_uniq3", "bqf_uniq2"}},
        {SpamListWidget::kColAccount, {"cqf_uniq3", "bqf_uniq2", "aqf_uniq1"}},
        {SpamListWidget::kColAccount, {"aqf_uniq1", "bqf_uniq2", "cqf_uniq3"}},
    };
    // Each column is clicked twice: the first click sorts ascending, the second descending.
    for (const Step& step : steps) {
        click_header(step.column);
        EXPECT_EQ(ids(), step.order) << "column " << step.column;
        EXPECT_EQ(list->header()->sortIndicatorSection(), step.column);
        EXPECT_EQ(list->row_text(list->current_row()), "bqf_uniq2") << "the current row moves with its row";
        expect_key_columns_hidden();
    }

    // A row added after sorting goes on top and stays there until the next sort.
    SpamListRow row;
    row.text = "dqf_uniq4";
    // The sub-items run From, Subject, Received, Account, then the index text; index 4 places this
    // row after the other three in arrival order.
    row.sub_items = {"dave@x", "Zzz", "Wed 6/11 1:00 PM ", "Away", spam_list_index_text(4)};
    write_file(spam_file("dqf_uniq4.eml"), kPlainMessage);
    // The row is inserted without a re-sort, so it sits on top even though the list is sorted by
    // Account descending.
    add_row_at_top(*list, row);
    EXPECT_EQ(ids(), (Ids{"dqf_uniq4", "aqf_uniq1", "bqf_uniq2", "cqf_uniq3"}));
    EXPECT_EQ(list->row_text(list->current_row()), "bqf_uniq2");
    // A click on a different column starts ascending, so arrival order puts index 4 last.
    click_header(SpamListWidget::kColReceived);
    EXPECT_EQ(ids(), (Ids{"aqf_uniq1", "bqf_uniq2", "cqf_uniq3", "dqf_uniq4"}));
}

TEST_F(SpamListWindowTest, ClicksAndKeysPutTheCheckOffAndRefreshThePane) {
    make_folder(
        {{"htmlqf_uniq1", kHtmlOnlyMessage, "promo@offers.example", "Big sale", "Mon 6/2 9:00 AM ", "Home"},
         {"encqf_uniq2", encode_archive(kAttachmentMessage), "sender@files.example", "Your invoice",
          "Mon 6/2 9:01 AM ", "Home"},
         {"multiqf_uniq3", kMultipartMessage, "news@letters.example", "Newsletter", "Mon 6/2 9:02 AM ",
          "Home"},
         {"plainqf_uniq4", kPlainMessage, "deals@pills.example", "Cheap pills", "Mon 6/2 9:03 AM ", "Home"}});
    // Rows show newest first: plain, multi, enc, html. The pane holds row 0.
    start();
    EXPECT_EQ(pane(), "Buy now\nwhile stocks last\n");

    // Selecting a row raises a countdown of 300 to 2000. The later case shows that a countdown of
    // 5000 is left unchanged.
    m.schedule.check_countdown = 300;
    click_row(2);
    EXPECT_EQ(m.schedule.check_countdown, 2000);
    // The pane holds newlines only, so the warning's CRLF pairs are normalised before comparing.
    const std::string warning = replace_all(kAttachmentWarning, "\r\n", "\n");
    EXPECT_EQ(pane(), warning + "Please open the attached invoice");

    m.schedule.check_countdown = 300;
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(m.schedule.check_countdown, 2000);
    EXPECT_EQ(list->current_row(), 3);
    EXPECT_EQ(pane(), "Hello there, friend\n");
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(pane(), "Plain words of the letter");

    m.schedule.check_countdown = 5000;
    click_row(0);
    EXPECT_EQ(m.schedule.check_countdown, 5000);

    // A focus-in on the list is expected to set search_lostfocus.
    m.search.search_lostfocus = false;
    QFocusEvent focus_in(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(list, &focus_in);
    EXPECT_TRUE(m.search.search_lostfocus);
}

// Markup in the From, Subject and Account cells must appear as literal characters. The body is
// expected to show its text with tags dropped and the &lt;/&gt; entities turned into characters.
TEST_F(SpamListWindowTest, OutsideTextShowsLiterally) {
    const std::string markup_subject = "<b>Bold</b> &amp; <a href=\"x\">link</a>";
    const std::string source = "From: \"<i>Evil</i>\" <evil@x.example>\r\nSubject: " + markup_subject +
                               "\r\n\r\n<b>not bold</b> &lt;tag&gt; body text\r\n";
    make_folder({{"evilqf_uniq1", source, "<i>Evil</i> <evil@x.example>", markup_subject, "Mon 6/2 9:00 AM ",
                  "<u>acct</u>"}});
    start();
    const QTreeWidgetItem* item = list->topLevelItem(0);
    EXPECT_EQ(item->text(SpamListWidget::kColSubject).toStdString(), markup_subject);
    EXPECT_EQ(item->text(SpamListWidget::kColFrom).toStdString(), "<i>Evil</i> <evil@x.example>");
    EXPECT_EQ(item->text(SpamListWidget::kColAccount).toStdString(), "<u>acct</u>");
    EXPECT_EQ(pane(), "not bold <tag> body text\n");

    // The message window shows the subject as it is, in plain text fields.
    std::string seen_subject;
    // This is registered before the double-click, because the double-click blocks in the dialog's
    // event loop until Close is clicked.
    on_next_modal([&](QWidget* w) {
        auto* preview = qobject_cast<PreviewDialog*>(w);
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->windowTitle(), kPreviewCaption);
        seen_subject = preview->Subject()->text().toStdString();
        // The From field holds only the address, without the display name.
        EXPECT_EQ(preview->From()->text(), "evil@x.example");
        EXPECT_EQ(preview->spambin()->text().toStdString(), spam);
        preview->Close()->click();
    });
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row_point(0));
    EXPECT_EQ(seen_subject, markup_subject);
    // Closing the message window must not restore anything.
    EXPECT_TRUE(mail.restored.empty());
}

// A subject too long for its cell shows whole in a tip, as the characters it holds: markup in it
// is never read (no /dev/zero or file read as a picture, no giant picture laid out, no words drawn
// that are not there).
TEST_F(SpamListWindowTest, ShortenedCellsTipShowsTheTextAsItIs) {
    // The 300 extra characters make each subject too long for its cell, which is what makes a tip
    // appear.
    const std::string tail = " and more" + std::string(300, '!');
    const std::vector<std::string> subjects = {"<img src='/dev/zero'>" + tail,
                                               "<img width=20000 height=20000>" + tail,
                                               "<b>your mailbox is locked</b>" + tail};
    std::vector<Message> rows;
    for (size_t i = 0; i < subjects.size(); ++i) {
        rows.push_back({"aqf_uniq" + std::to_string(i), kPlainMessage, "f@x.example", subjects[i],
                        "Mon 6/2 9:00 AM ", "Home"});
    }
    make_folder(rows);
    start();
    ASSERT_EQ(list->row_count(), 3);
    for (int row = 0; row < list->row_count(); ++row) {
        const QString subject = list->topLevelItem(row)->text(SpamListWidget::kColSubject);
        // Rows are newest first, so row 0 holds the last subject in the vector.
        EXPECT_EQ(subject.toStdString(), subjects[subjects.size() - 1 - row]);
        const QRect cell = list->visualRect(list->model()->index(row, SpamListWidget::kColSubject));
        // A synthetic ToolTip help event at the cell's centre asks the view for its tip, just as
        // hovering would.
        QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list->viewport(), &help);
        ASSERT_TRUE(QToolTip::isVisible()) << row;
        EXPECT_EQ(QToolTip::text(), plain_tip(subject)) << row;
        QToolTip::hideText();
    }
}

// The list shows a sender as a person reads it and the time in the user's locale, in a column wide
// enough for it in a large font too; the commands still read what the index holds.
TEST_F(SpamListWindowTest, SenderAndTimeShowAsReadInAColumnThatFitsThem) {
    // The default locale and application font are global, so both are saved here and restored at
    // the end for the tests that follow.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QFont normal = QApplication::font();
    QFont large = normal;
    large.setPointSizeF(normal.pointSizeF() * 1.5);
    QApplication::setFont(large);
    {
        // A separate window with its own browser is built after the font change, so its list is
        // laid out in the large font.
        MainWindowFrame big;
        make_folder(
            {{"aqf_uniq1", kPlainMessage, "\"Dr. M\xC3\xBCller\" <clinic@pills.example>", "s",
              "Di. 12/15 10:31 PM ", "Home"},
             {"aqf_uniq2", kPlainMessage, "<i>Evil</i> <evil@x.example>", "s", "Mon 6/2 9:05 AM ", "Home"}});
        ArchiveBrowser own{
            m, ArchiveBrowserViews{big, *big.spamlist(), prompt, message_window, [] { return false; }, {}},
            mail};
        load_spam_list(m, big, own);
        big.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&big));
        big.apply_layout(compute_form_layout(big.width_twips(), big.scale_height_twips(), true, 2, false));
        SpamListWidget* l = big.spamlist();
        const QTreeWidgetItem* newest = l->topLevelItem(0);
        EXPECT_EQ(newest->text(SpamListWidget::kColFrom).toStdString(), "<i>Evil</i> <evil@x.example>")
            << "what does not read as an address stays as it is";
        // The raw "Mon 6/2 9:05 AM " is shown in German form with a 24-hour time.
        EXPECT_EQ(newest->text(SpamListWidget::kColReceived).toStdString(), "Mo. 02.06. 09:05");
        const QTreeWidgetItem* oldest = l->topLevelItem(1);
        EXPECT_EQ(oldest->text(SpamListWidget::kColFrom).toStdString(),
                  "Dr. M\xC3\xBCller <clinic@pills.example>");
        EXPECT_EQ(oldest->text(SpamListWidget::kColReceived).toStdString(), "Di. 15.12. 22:31");
        // sub_item still returns the text as stored in the index; only the displayed cell is
        // reformatted.
        EXPECT_EQ(l->sub_item(1, SpamListWidget::kColFrom), "\"Dr. M\xC3\xBCller\" <clinic@pills.example>");
        EXPECT_EQ(l->sub_item(1, SpamListWidget::kColReceived), "Di. 12/15 10:31 PM ");
        for (int row = 0; row < 2; ++row) {
            const QString shown = l->topLevelItem(row)->text(SpamListWidget::kColReceived);
            // Each formatted time must be strictly narrower than its column in the large font.
            EXPECT_GT(l->columnWidth(SpamListWidget::kColReceived), l->fontMetrics().horizontalAdvance(shown))
                << row;
        }
        const int total =
            l->columnWidth(SpamListWidget::kColFrom) + l->columnWidth(SpamListWidget::kColSubject) +
            l->columnWidth(SpamListWidget::kColReceived) + l->columnWidth(SpamListWidget::kColAccount);
        // The 2 px slack allows for frame rounding while still catching a column that is pushed
        // past the viewport.
        EXPECT_LE(total, l->viewport()->width() + 2) << "no column is pushed out of view";
    }
    QApplication::setFont(normal);
    QLocale::setDefault(before);
}

TEST_F(SpamListWindowTest, DoubleClickOpensNothingWhileTheCheckShowsItsWindow) {
    make_folder({{"aqf_uniq1", kPlainMessage, "f", "s", "Mon 6/2 9:00 AM ", "Home"}});
    start();
    // While the progress window counts as shown, a double-click must open no modal window.
    progress_shown = true;
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row_point(0));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The window's Recover answer recovers the row and keeps it.
    progress_shown = false;
    // The View button opens the current row's message window; its Restore answer records the row's
    // restore URL, and the row is expected to stay in the list.
    on_next_modal([](QWidget* w) { qobject_cast<PreviewDialog*>(w)->Restore()->click(); });
    window.View()->click();
    EXPECT_EQ(mail.restored, (std::vector<std::string>{"quillfen://aqf_uniq1"}));
    EXPECT_EQ(list->row_count(), 1);
}

TEST_F(SpamListWindowTest, MessageBoxesShowPlainText) {
    make_folder({{"aqf_uniq1", kPlainMessage, "f", "s", "Mon 6/2 9:00 AM ", "Home"}});
    start();
    // The archive file is removed after the list is loaded, so opening the row meets a missing
    // file and must report it in a plain-text box.
    std::filesystem::remove(spam_file("aqf_uniq1.eml"));
    std::string text;
    on_next_modal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->windowTitle(), "Quillfen");
        text = box->text().toStdString();
        box->accept();
    });
    window.View()->click();
    EXPECT_EQ(text, kArchiveNotFound);
}

TEST_F(SpamListWindowTest, DeletingSelectedRowsAsksAndTheSwitchIsRemembered) {
    std::vector<Message> messages;
    // The minutes run 9:01 to 9:06, so m6 is newest and on top; only m3 is multipart, so its pane
    // text differs from the others.
    for (int i = 1; i <= 6; ++i) {
        const std::string n = std::to_string(i);
        messages.push_back({"m" + n + "qf_uniq" + n, i == 3 ? kMultipartMessage : kPlainMessage, "f" + n,
                            "s" + n, "Mon 6/2 9:0" + n + " AM ", "Home"});
    }
    make_folder(messages);
    start();
    ASSERT_EQ(ids(),
              (Ids{"m6qf_uniq6", "m5qf_uniq5", "m4qf_uniq4", "m3qf_uniq3", "m2qf_uniq2", "m1qf_uniq1"}));

    // Three rows that are not next to each other; Yes deletes them and their files.
    click_row(0);
    // Rows 0, 2 and 4 hold m6, m4 and m2 in turn.
    click_row(2, Qt::ControlModifier);
    click_row(4, Qt::ControlModifier);
    // Unlike selecting a row, a delete is expected to leave the countdown at 300.
    m.schedule.check_countdown = 300;
    on_next_modal([](QWidget* w) {
        auto* dialog = qobject_cast<DeletePromptDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Delete?");
        EXPECT_EQ(dialog->Label1()->text(), kDeletePromptQuestion);
        EXPECT_EQ(dialog->Label2()->text(), kDeletePromptHint);
        EXPECT_EQ(dialog->dont_ask()->text(), kDeletePromptDontAsk);
        // The dialog has no close button, so it can only be answered or dismissed with Esc.
        EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
        dialog->Yes()->click();
    });
    window.Purge()->click();
    EXPECT_EQ(ids(), (Ids{"m5qf_uniq5", "m3qf_uniq3", "m1qf_uniq1"}));
    EXPECT_FALSE(std::filesystem::exists(spam_file("m6qf_uniq6.eml")));
    EXPECT_FALSE(std::filesystem::exists(spam_file("m4qf_uniq4.eml")));
    EXPECT_FALSE(std::filesystem::exists(spam_file("m2qf_uniq2.eml")));
    EXPECT_TRUE(std::filesystem::exists(spam_file("m3qf_uniq3.eml")));
    EXPECT_EQ(m.schedule.check_countdown, 300);
    // The row that took the current row's place is current, selected, and in the pane.
    EXPECT_EQ(list->row_text(list->current_row()), "m1qf_uniq1");
    EXPECT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(pane(), "Buy now\nwhile stocks last\n");

    // Esc closes the question: nothing is deleted.
    click_row(1);
    on_next_modal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    window.Purge()->click();
    EXPECT_EQ(list->row_count(), 3);
    EXPECT_EQ(pane(), "Plain words of the letter");

    // Ticked and No: nothing now, no question later.
    on_next_modal([](QWidget* w) {
        auto* dialog = qobject_cast<DeletePromptDialog*>(w);
        dialog->dont_ask()->setChecked(true);
        dialog->No()->click();
    });
    window.Purge()->click();
    EXPECT_EQ(list->row_count(), 3);
    // The ticked box is stored as "no" under Global/delete_prompt, which makes the next delete
    // skip the question.
    EXPECT_EQ(store.get_setting("Global", "delete_prompt", "0"), "no");

    // Ctrl+A selects everything; Delete goes without a question and empties list, folder and pane.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    window.Purge()->click();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(list->row_count(), 0);
    // Deleting every row leaves only the index file in the spam folder.
    EXPECT_EQ(spam_files(), (Ids{"index2.txt"}));
    EXPECT_EQ(pane(), "");
}

TEST_F(SpamListWindowTest, AHugeOrStrangeArchiveDoesNotHoldTheWindow) {
    // Multiplying by 131, an odd number, makes the byte cycle through all 256 values. Together
    // with the 5 MiB single-line body, this tests the cap on displayed text.
    std::string binary(5 * 1024 * 1024, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131) % 256);
    make_folder({{"binqf_uniq1", binary, "f", "binary", "Mon 6/2 9:00 AM ", "Home"},
                 {"bigqf_uniq2", "Subject: big\r\n\r\n" + std::string(5 * 1024 * 1024, 'w'), "f", "big",
                  "Mon 6/2 9:01 AM ", "Home"},
                 {"plainqf_uniq3", kPlainMessage, "f", "plain", "Mon 6/2 9:02 AM ", "Home"}});
    start();
    // Row 1 is the large text, row 2 the binary, and row 0 the plain message, so the last click
    // shows that the pane recovers after both.
    for (int row : {1, 2, 0}) {
        click_row(row);
        EXPECT_LE(window.preview_pane()->toPlainText().size(), static_cast<qsizetype>(kDisplayTextCap));
    }
    EXPECT_EQ(pane(), "Buy now\nwhile stocks last\n");
}

TEST_F(SpamListWindowTest, TheListFitsItsWidthWithoutAHorizontalScrollBar) {
    std::vector<Message> messages;
    // Twelve rows are more than the list shows at once, so a vertical scroll bar appears and takes
    // width from the viewport.
    for (int i = 1; i <= 12; ++i) {
        const std::string n = std::to_string(i);
        messages.push_back({"m" + n + "qf_uniq" + n, kPlainMessage,
                            "sender" + n + "@a-rather-long-domain.example",
                            "A subject line that is long enough to need eliding " + n, "Mon 6/2 9:00 AM ",
                            i % 2 ? "Home" : "Work"});
    }
    make_folder(messages);
    start();
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
    int shown_width = 0;
    for (int column = 0; column < list->columnCount(); ++column)
        if (!list->isColumnHidden(column)) shown_width += list->columnWidth(column);
    // The visible columns must fit the viewport that remains beside the vertical scroll bar.
    EXPECT_LE(shown_width, list->viewport()->width()) << "the columns fit beside the vertical scroll bar";
}

}  // namespace
}  // namespace qf::test
