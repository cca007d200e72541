/*
 * Tests for how the spam list's commands drive the list, preview pane, message window, delete
 * question and mailer, all over a spam folder that the test makes. Each test runs on the
 * ArchiveBrowserTest fixture, whose add_message writes an id.eml file and puts its row on top, so
 * rows read newest first. A test then calls the browser's commands and checks the rows, the
 * selection, the pane text, the logged lines, the files left and the answers it scripted. Some
 * tests replace the check countdown, the progress flag or the "delete_prompt" setting by hand
 * before a call, and each call goes by those values.
 */
#include "archive/archive_browser.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archive/archive_fakes.h"
#include "archive/message_display.h"
#include "mailcheck/report_row.h"
#include "platform/message_parser.h"
#include "core/global_keys.h"

namespace qf::test {
namespace {

using Ids = std::vector<std::string>;

TEST_F(ArchiveBrowserTest, HeadersSortByTheirColumnAndReceivedByArrival) {
    // Text order of "Received" would put 10:01 before 9:59 and "Mon 6/2" after "Tue 6/10".
    add_message("aqf_uniq1", kPlainMessage, "bob@x", "Zebra", "Mon 6/2 9:59 AM ", "Work");
    add_message("bqf_uniq2", kPlainMessage, "Alice@x", "apple", "Mon 6/2 10:01 AM ", "Home");
    add_message("cqf_uniq3", kPlainMessage, "carol@x", "Mango", "Tue 6/10 8:00 AM ", "home");
    // Every add_message puts its row on top, so the list shows the three rows in the reverse of
    // the order they were added.
    ASSERT_EQ(list.ids(), (Ids{"cqf_uniq3", "bqf_uniq2", "aqf_uniq1"}));

    // Argument 4 shows as header indicator 3, so the column number passed and the indicator differ
    // by one. Received sorts by date and time: 9:59 on 6/2, then 10:01 on 6/2, then 8:00 on 6/10.
    browser->sort_spam_list(4);  // Received: oldest first
    EXPECT_EQ(list.ids(), (Ids{"aqf_uniq1", "bqf_uniq2", "cqf_uniq3"}));
    EXPECT_EQ(list.sort_indicator, 3) << "the header shows Received as the sorted column";
    // Sorting the column that is already sorted reverses its direction.
    browser->sort_spam_list(4);  // again: newest first
    EXPECT_EQ(list.ids(), (Ids{"cqf_uniq3", "bqf_uniq2", "aqf_uniq1"}));
    // A column not yet sorted starts ascending, even though the column before it was left
    // descending.
    browser->sort_spam_list(2);  // From, ascending, without regard to case
    EXPECT_EQ(list.ids(), (Ids{"bqf_uniq2", "aqf_uniq1", "cqf_uniq3"}));
    EXPECT_FALSE(browser->sort_descending());
    browser->sort_spam_list(2);
    EXPECT_EQ(list.ids(), (Ids{"cqf_uniq3", "aqf_uniq1", "bqf_uniq2"}));
    // Subject ignores case: apple, Mango, Zebra gives b, c, a. Comparing by character codes would
    // have put "apple" last.
    browser->sort_spam_list(3);  // Subject
    EXPECT_EQ(list.ids(), (Ids{"bqf_uniq2", "cqf_uniq3", "aqf_uniq1"}));
    // The rows enter this sort in the Subject order b, c, a. "Home" (b) and "home" (c) compare
    // equal, so b stays ahead of c, and "Work" (a) comes after both.
    browser->sort_spam_list(5);  // Account: "Home" and "home" are equal and keep their order
    EXPECT_EQ(list.ids(), (Ids{"bqf_uniq2", "cqf_uniq3", "aqf_uniq1"}));

    // "ID" and "Index" sort nothing and leave the sort state alone.
    browser->sort_spam_list(1);
    browser->sort_spam_list(6);
    EXPECT_EQ(list.ids(), (Ids{"bqf_uniq2", "cqf_uniq3", "aqf_uniq1"}));
    // Columns 1 and 6 change neither the rows nor the stored column, which stays at kSubAccount
    // from the Account sort.
    EXPECT_EQ(browser->sort_column(), kSubAccount);
}

TEST_F(ArchiveBrowserTest, OnlyClicksAndKeysInTheListPutTheNextCheckOff) {
    add_message("aqf_uniq1", kPlainMessage);
    add_message("bqf_uniq2", kPlainMessage);
    list.select_row(0);
    // Answering No keeps the "delete" case below from removing rows that the later cases need.
    prompt.next = {"no", false};
    struct Case {
        const char* action;
        std::function<void()> run;
        int32_t before;
        int32_t after;
    } cases[] = {
        {"click", [&] { browser->list_clicked(); }, 300, 2000},
        {"click, later check", [&] { browser->list_clicked(); }, 5000, 5000},
        {"key down", [&] { browser->list_key_down(); }, 300, 2000},
        {"key down at 1999", [&] { browser->list_key_down(); }, 1999, 2000},
        {"key up", [&] { browser->list_key_up(); }, 300, 300},
        {"double click", [&] { browser->list_double_clicked(); }, 300, 300},
        {"view", [&] { browser->view_selected_message(); }, 300, 300},
        {"recover", [&] { browser->recover_selected_message(); }, 300, 300},
        {"delete", [&] { browser->delete_selected_messages(); }, 300, 300},
    };
    // Each case sets the countdown first, so no case sees the previous one's result. A click or a
    // key press raises the countdown to 2000 but never lowers it: 5000 stays 5000 and 1999 becomes
    // 2000. Every other command leaves the countdown where it was.
    for (const Case& c : cases) {
        m.schedule.check_countdown = c.before;
        c.run();
        EXPECT_EQ(m.schedule.check_countdown, c.after) << c.action;
    }
    // A click in an empty list only puts the check off.
    list.rows.clear();
    list.current = -1;
    window.preview = "kept";
    m.schedule.check_countdown = 100;
    browser->list_clicked();
    EXPECT_EQ(m.schedule.check_countdown, 2000);
    EXPECT_EQ(window.preview, "kept");
}

TEST_F(ArchiveBrowserTest, ThePaneFollowsClicksAndReleasedKeysWhileItIsShown) {
    // The check's parser and current message are never touched by the list.
    m.components.popmsg = std::make_shared<MessageParser>();
    m.components.popmsg->RawContent("Subject: the check's message\r\n\r\nbody\r\n");
    m.message.message_id = "checkqf_uniq9";
    add_message("aqf_uniq1", kMultipartMessage);
    add_message("bqf_uniq2", kPlainMessage);
    // Row 1 is aqf_uniq1, the multipart sample, because bqf_uniq2 went on top. The pane shows that
    // sample's plain-text words.
    list.select_row(1);
    browser->list_clicked();
    EXPECT_EQ(window.preview, "Plain words of the letter");
    list.select_row(0);
    browser->list_key_down();
    EXPECT_EQ(window.preview, "Plain words of the letter") << "a key press alone does not refresh";
    browser->list_key_up();
    EXPECT_EQ(window.preview, "Buy now\r\nwhile stocks last\r\n");

    // With the preview setting off, neither a click nor a released key changes the pane, so the
    // plain sample's text stays.
    m.settings.show_preview = false;
    list.select_row(1);
    browser->list_clicked();
    browser->list_key_up();
    EXPECT_EQ(window.preview, "Buy now\r\nwhile stocks last\r\n");
    // Start-up fills the pane whatever the setting says.
    browser->show_message_in_pane();
    EXPECT_EQ(window.preview, "Plain words of the letter");
    EXPECT_EQ(m.components.popmsg->RawContent(), "Subject: the check's message\r\n\r\nbody\r\n");
    EXPECT_EQ(m.message.message_id, "checkqf_uniq9");
}

TEST_F(ArchiveBrowserTest, AMissingOrUnreadableArchiveEmptiesThePaneAndSaysWhy) {
    add_message("goneqf_uniq1", kPlainMessage);
    add_message("okqf_uniq2", kPlainMessage);
    std::filesystem::remove(spam_file("goneqf_uniq1.eml"));
    list.select_row(0);
    browser->show_message_in_pane();
    ASSERT_FALSE(window.preview.empty());
    // Row 1 is goneqf_uniq1, whose file was removed above, so the pane clears instead of keeping
    // okqf_uniq2's text.
    list.select_row(1);
    browser->show_message_in_pane();
    EXPECT_EQ(window.preview, "");
    EXPECT_TRUE(logged_starting("Preview: could not read " + spam_file("goneqf_uniq1.eml")));

    // A row whose id could name a file outside the spam folder is never read.
    write_file(dir.file("secret.eml"), kPlainMessage);
    // The id "../secret" would lead to secret.eml beside the spam folder. The pane clears, so it
    // neither shows that file nor keeps "old".
    list.add_row(1, "../secret");
    list.select_row(0);
    window.preview = "old";
    browser->show_message_in_pane();
    EXPECT_EQ(window.preview, "");
    EXPECT_TRUE(logged("Preview: no archive file can be named by the id: ../secret"));
}

TEST_F(ArchiveBrowserTest, DoubleClickViewsUnlessTheListIsEmptyOrACheckShowsItsWindow) {
    browser->list_double_clicked();
    EXPECT_TRUE(preview.shown.empty());
    EXPECT_TRUE(window.messages.empty()) << "an empty list says nothing";
    add_message("aqf_uniq1", kPlainMessage);
    list.select_row(0);
    // The fixture's callback returns this flag, and while it is true a double click opens nothing.
    progress_shown = true;
    browser->list_double_clicked();
    EXPECT_TRUE(preview.shown.empty());
    progress_shown = false;
    browser->list_double_clicked();
    ASSERT_EQ(preview.shown.size(), 1u);
    EXPECT_EQ(preview.shown[0].subject, "Cheap pills");
}

TEST_F(ArchiveBrowserTest, ViewShowsTheCurrentRowAndCarriesOutTheAnswer) {
    browser->view_selected_message();
    EXPECT_EQ(window.messages, (std::vector<std::string>{kSelectToView}));
    EXPECT_TRUE(logged("Previewing message"));

    add_message("aqf_uniq1", kPlainMessage);
    add_message("bqf_uniq2", encode_archive(kAttachmentMessage), "sender@files.example",
                "Invoice <b>row</b>");
    add_message("cqf_uniq3", kMultipartMessage);
    // The rows read c, b, a. The row added to the selection last, row 1 (bqf_uniq2), becomes the
    // current row and is the one viewed.
    list.select_row(0);
    list.add_to_selection(1);
    m.message.message_id = "the check's message";
    // The message window's answer "restore" sends the viewed row's recovery link to the mailer and
    // keeps its row and file.
    preview.answer = "restore";
    browser->view_selected_message();
    ASSERT_EQ(preview.shown.size(), 1u);
    EXPECT_EQ(preview.shown[0].subject, "Invoice <b>row</b>") << "an encoded archive shows the row's subject";
    EXPECT_EQ(preview.shown[0].body.rfind(kAttachmentWarning, 0), 0u);
    EXPECT_EQ(preview.shown[0].message_id, "bqf_uniq2") << "the window's Save and View Source read this file";
    EXPECT_EQ(preview.shown[0].spambin, spam);
    EXPECT_EQ(list.scrolled_to, 1);
    EXPECT_FALSE(list.row_selected(0)) << "the selection is reduced to the viewed row";
    EXPECT_EQ(mail.restored, (std::vector<std::string>{recovery_link("bqf_uniq2")}));
    EXPECT_EQ(list.row_count(), 3) << "a recovered message keeps its row";
    EXPECT_EQ(m.message.message_id, "the check's message");

    // "delete" removes exactly the viewed row, even when a new row came on top meanwhile.
    preview.answer = "delete";
    // A row arrives on top while the window is open, which moves bqf_uniq2 from row 1 to row 2.
    // Deleting by the viewed id still takes the right row and its file.
    preview.while_shown = [&] { add_message("newqf_uniq4", kPlainMessage); };
    prompt.next = {"yes", false};
    browser->view_selected_message();
    EXPECT_EQ(list.ids(), (Ids{"newqf_uniq4", "cqf_uniq3", "aqf_uniq1"}));
    EXPECT_FALSE(std::filesystem::exists(spam_file("bqf_uniq2.eml")));
    EXPECT_EQ(prompt.asked, 1);
}

TEST_F(ArchiveBrowserTest, ViewOfAMissingArchiveSaysSoAndOpensNothing) {
    add_message("aqf_uniq1", kPlainMessage);
    std::filesystem::remove(spam_file("aqf_uniq1.eml"));
    list.select_row(0);
    // A missing file stops the view before the window opens, and the log names the id.
    browser->view_selected_message();
    EXPECT_TRUE(preview.shown.empty());
    EXPECT_EQ(window.messages, (std::vector<std::string>{kArchiveNotFound}));
    EXPECT_TRUE(logged_starting("View: could not read the archive file of aqf_uniq1"));
}

TEST_F(ArchiveBrowserTest, RecoverKeepsOnlyTheCurrentRowSelectedAndRecoversIt) {
    browser->recover_selected_message();
    EXPECT_EQ(window.messages, (std::vector<std::string>{kSelectToRecover}));
    EXPECT_TRUE(mail.restored.empty());
    window.messages.clear();

    for (int i = 1; i <= 4; ++i)
        add_message("m" + std::to_string(i) + "qf_uniq" + std::to_string(i), kPlainMessage);
    // The rows read m4, m3, m2, m1. The selection is rows 0, 3 and then 2, so row 2 (m2qf_uniq2)
    // is current. With more than one row selected, kOnlyLastRecovered is shown.
    list.select_row(0);
    list.add_to_selection(3);
    list.add_to_selection(2);  // most recently selected: the current row
    browser->recover_selected_message();
    EXPECT_EQ(window.messages, (std::vector<std::string>{kOnlyLastRecovered}));
    EXPECT_EQ(mail.restored, (std::vector<std::string>{recovery_link("m2qf_uniq2")}));
    for (int row = 0; row < list.row_count(); ++row) EXPECT_EQ(list.row_selected(row), row == 2) << row;
    EXPECT_EQ(list.row_count(), 4);
    EXPECT_TRUE(std::filesystem::exists(spam_file("m2qf_uniq2.eml")));

    // One selected row: no message.
    window.messages.clear();
    // The selection now holds only m2, so recovering again adds a second link and shows no
    // message.
    browser->recover_selected_message();
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(mail.restored.size(), 2u);
}

TEST_F(ArchiveBrowserTest, RecoveryInTheProgramGoesByIdToTheRecovererNotAsALink) {
    std::vector<std::string> recovered;
    // A recoverer passed in the views takes the bare id from both Recover and the window's restore
    // answer, and the mailer gets nothing.
    ArchiveBrowser with_recoverer(
        m,
        ArchiveBrowserViews{window, list, prompt, preview, [] { return false; },
                            [&recovered](const std::string& id) { recovered.push_back(id); }},
        mail);
    add_message("m1qf_uniq1", kPlainMessage);
    list.select_row(0);
    with_recoverer.recover_selected_message();
    preview.answer = kPreviewRestore;
    with_recoverer.view_selected_message();
    EXPECT_EQ(recovered, (std::vector<std::string>{"m1qf_uniq1", "m1qf_uniq1"}));
    EXPECT_TRUE(mail.restored.empty());
}

TEST_F(ArchiveBrowserTest, DeleteRemovesTheSelectedRowsWithTheirFilesAndNothingElse) {
    browser->delete_selected_messages();
    EXPECT_EQ(window.messages, (std::vector<std::string>{kSelectToDelete}));
    EXPECT_EQ(prompt.asked, 0);

    for (int i = 1; i <= 6; ++i)
        add_message("m" + std::to_string(i) + "qf_uniq" + std::to_string(i), kPlainMessage);
    // index2.txt and report.txt share the folder with the archives, and delete must leave both
    // untouched.
    const std::string index = spam_record("m1qf_uniq1", "Home", "f", "s", "r");
    write_file(spam_file("index2.txt"), index);
    write_file(spam_file("report.txt"), "<TR><TD>row</TD></TR>\r\n");
    // Rows m6 m5 m4 m3 m2 m1: select m6, m4 and m1 (not next to each other); m4 is current.
    list.select_row(0);
    list.add_to_selection(5);
    list.add_to_selection(2);
    // The rows read m6, m5, m4, m3, m2, m1. Rows 0, 5 and 2 (m6, m1, m4) are deleted with a single
    // question, leaving m5, m3 and m2.
    browser->delete_selected_messages();
    EXPECT_EQ(prompt.asked, 1);
    EXPECT_EQ(list.ids(), (Ids{"m5qf_uniq5", "m3qf_uniq3", "m2qf_uniq2"}));
    EXPECT_EQ(spam_files(),
              (Ids{"index2.txt", "m2qf_uniq2.eml", "m3qf_uniq3.eml", "m5qf_uniq5.eml", "report.txt"}));
    EXPECT_EQ(read_file(spam_file("index2.txt")), index) << "the index keeps the records";
    // The row that took the current row's place is current and selected, and the pane shows it.
    EXPECT_EQ(list.current_row(), 1);
    EXPECT_TRUE(list.row_selected(1));
    EXPECT_EQ(window.preview, "Buy now\r\nwhile stocks last\r\n");

    // Everything selected and deleted: the pane is empty.
    for (int row = 0; row < list.row_count(); ++row) list.add_to_selection(row);
    browser->delete_selected_messages();
    EXPECT_EQ(list.row_count(), 0);
    EXPECT_EQ(window.preview, "");
    EXPECT_EQ(spam_files(), (Ids{"index2.txt", "report.txt"}));
}

TEST_F(ArchiveBrowserTest, TheQuestionAndItsSwitch) {
    add_message("aqf_uniq1", kPlainMessage);
    list.select_row(0);
    // No: nothing goes; "" (closed otherwise): nothing goes.
    for (const char* answer : {"no", ""}) {
        prompt.next = {answer, false};
        browser->delete_selected_messages();
        EXPECT_EQ(list.row_count(), 1) << answer;
    }
    // Plain answers leave the stored switch unset, so reading it gives back the default "0".
    EXPECT_EQ(store.get_setting("Global", "delete_prompt", "0"), "0");
    // A stored value other than exactly "no" still asks.
    store.save_setting("Global", "delete_prompt", "No");
    // The setting is compared with case, so "No" still asks; the count is 3 because the two loop
    // rounds asked too. The scripted answer is still "", so nothing goes.
    browser->delete_selected_messages();
    EXPECT_EQ(prompt.asked, 3);
    // Ticked and answered No: nothing goes now, and the question is off from now on.
    prompt.next = {"no", true};
    browser->delete_selected_messages();
    EXPECT_EQ(list.row_count(), 1);
    // A ticked No keeps the row now and stores "no", so the next delete asks nothing and asked
    // stays at 4.
    EXPECT_EQ(store.get_setting("Global", "delete_prompt", "0"), "no");
    browser->delete_selected_messages();
    EXPECT_EQ(prompt.asked, 4);
    EXPECT_EQ(list.row_count(), 0);
    EXPECT_EQ(spam_files(), (Ids{}));
}

TEST_F(ArchiveBrowserTest, RowsAndFilesAreMatchedByTheWholeIdOnly) {
    add_message("aqf_uniq12", kPlainMessage);
    add_message("aqf_uniq1", kPlainMessage);
    write_file(spam_file("aqf_uniq1.eml.bak"), "keep");
    // Pruning names the id; a row whose id merely begins with it stays.
    EXPECT_FALSE(browser->remove_row("aqf_uniq"));
    EXPECT_TRUE(browser->remove_row("aqf_uniq1"));
    EXPECT_EQ(list.ids(), (Ids{"aqf_uniq12"}));
    EXPECT_FALSE(browser->remove_row("aqf_uniq1"));

    add_message("aqf_uniq1", kPlainMessage);
    list.select_row(0);
    // With the switch set to "no", delete runs without the question.
    store.save_setting("Global", "delete_prompt", "no");
    browser->delete_selected_messages();
    EXPECT_EQ(list.ids(), (Ids{"aqf_uniq12"}));
    // Only aqf_uniq1.eml went: aqf_uniq12.eml and aqf_uniq1.eml.bak begin with the same text but
    // are kept.
    EXPECT_EQ(spam_files(), (Ids{"aqf_uniq1.eml.bak", "aqf_uniq12.eml"}));
}

TEST_F(ArchiveBrowserTest, DeleteNeverReachesAFileOutsideTheSpamFolder) {
    write_file(dir.file("victim.eml"), "outside");
    write_file(dir.file("victimqf_uniq1.eml"), "outside");
    store.save_setting("Global", "delete_prompt", "no");
    // Each id, the empty one included, loses its row with a logged line, and the files outside the
    // folder keep "outside".
    for (const char* id : {"../victim", "../victimqf_uniq1", "x/../../victimqf_uniq1", "/etc/passwd", ""}) {
        list.add_row(1, id);
        list.select_row(0);
        browser->delete_selected_messages();
        EXPECT_EQ(list.row_count(), 0) << "the row goes: " << id;
        EXPECT_TRUE(logged(std::string("Delete: no archive file can be named by the id: ") + id)) << id;
    }
    EXPECT_EQ(read_file(dir.file("victim.eml")), "outside");
    EXPECT_EQ(read_file(dir.file("victimqf_uniq1.eml")), "outside");

    // A spam folder that is not set names no file either.
    add_message("aqf_uniq1", kPlainMessage);
    // Per the comment above, "0" stands for an unset spam folder, and then the archive file is
    // kept.
    m.settings.spam_bin = "0";
    list.select_row(0);
    browser->delete_selected_messages();
    EXPECT_TRUE(std::filesystem::exists(spam_file("aqf_uniq1.eml")));
}

TEST_F(ArchiveBrowserTest, AFileThatCannotBeDeletedStillLosesItsRow) {
    add_message("aqf_uniq1", kPlainMessage);
    add_message("bqf_uniq2", kPlainMessage);
    std::filesystem::remove(spam_file("bqf_uniq2.eml"));
    // A folder under the archive's name cannot be deleted as a file.
    std::filesystem::remove(spam_file("aqf_uniq1.eml"));
    // A folder in the file's place makes the delete fail: the row still goes and the log says so,
    // while a file that is already gone logs nothing.
    std::filesystem::create_directory(spam_file("aqf_uniq1.eml"));
    store.save_setting("Global", "delete_prompt", "no");
    list.select_row(0);
    list.add_to_selection(1);
    browser->delete_selected_messages();
    EXPECT_EQ(list.row_count(), 0);
    EXPECT_TRUE(logged_starting("Delete: could not delete " + spam_file("aqf_uniq1.eml")));
    EXPECT_FALSE(logged_starting("Delete: could not delete " + spam_file("bqf_uniq2.eml")))
        << "a file already gone is no failure";
}

TEST_F(ArchiveBrowserTest, TheListGettingTheFocusTellsTheSearch) {
    m.search.search_lostfocus = false;
    browser->list_got_focus();
    EXPECT_TRUE(m.search.search_lostfocus);
}

TEST_F(ArchiveBrowserTest, ReportAndRecoveryLinksGoToTheMailer) {
    browser->report_mail();
    // restore_mail passes the link to the mailer as given and returns 0.
    EXPECT_EQ(browser->restore_mail("quillfen://xqf_uniq1"), 0);
    EXPECT_EQ(mail.reports, 1);
    EXPECT_EQ(mail.restored, (std::vector<std::string>{"quillfen://xqf_uniq1"}));
}

}  // namespace
}  // namespace qf::test
