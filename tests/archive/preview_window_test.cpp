// The message preview window's logic with scripted controls: its answers, where it opens and how
// it lays out, Save, Print, View Source and the known-sender buttons.
#include "archive/preview_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>

#include "archive/archive_samples.h"
#include "archive/message_display.h"
#include "archive/recovery.h"
#include "core/global_keys.h"
#include "core/numbered_lists.h"
#include "mailcheck/spam_folder.h"
#include "platform/settings_store.h"
#include "platform/text_copy_viewer.h"

namespace qf::test {
namespace {

class FakeLauncher final : public DesktopLauncher {
  public:
    bool open_url(const QUrl& url) override {
        opened.push_back(url);
        return accept;
    }
    std::vector<QUrl> opened;
    bool accept = true;
};

class FakePreviewControls final : public PreviewWindowControls {
  public:
    // Fifteen twips per pixel on both axes turns the twips limits into pixels; for example, 7570 /
    // 15 = 504.67 rounds to 505, and 17000 / 15 = 1133.3 rounds to 1133.
    double twips_per_pixel_x() const override { return 15.0; }
    double twips_per_pixel_y() const override { return 15.0; }
    void apply_size_limits(int a, int b, int c, int d) override { limits = {a, b, c, d}; }
    void clear_size_limits() override { limits.clear(); }
    void show_message(const std::string& text) override { messages.push_back(text); }
    bool ask_yes_no(const std::string& text) override {
        questions.push_back(text);
        return yes;
    }
    void show_fields(const PreviewFields& f) override { shown = f; }
    // Takes a copy of the limits as they stand when the window opens, then runs the scripted user;
    // `open` is true only while the script runs.
    void run_modal() override {
        open = true;
        limits_while_open = limits;
        if (user) user();
        open = false;
    }
    void close_window() override {
        ++closed;
        open = false;
    }
    // The test's `save_path` is returned as the chosen file; an empty path acts as Cancel.
    std::string ask_save_path(const std::string& default_name) override {
        offered_names.push_back(default_name);
        return save_path;
    }
    // Every print is recorded, and the error text is filled only for a failed print, so a
    // cancelled print leaves `error` untouched.
    PrintOutcome print_document(const std::string& text, std::string& error) override {
        printed.push_back(text);
        if (print == PrintOutcome::failed) error = "no printer is set up";
        return print;
    }

    std::function<void()> user;
    bool open = false, yes = false;
    PrintOutcome print = PrintOutcome::printed;
    int closed = 0;
    std::vector<int> limits, limits_while_open;
    std::vector<std::string> messages, questions, offered_names, printed;
    std::string save_path;
    PreviewFields shown;
};

class PreviewWindowTest : public SpamFolderTest {
  protected:
    // `m`, `dir`, `spam` and `spam_file` come from `SpamFolderTest`; the archive for these fields
    // is `aqf_uniq1.eml` in that spam folder.
    PreviewWindowTest() {
        m.store = &store;
        fields.from = "deals@pills.example";
        // The trailing blank in To is kept on purpose; the print test expects it to reach the
        // printout unchanged.
        fields.to = "me@home.example ";
        fields.subject = "Cheap pills";
        fields.body = "Buy now";
        fields.spambin = spam;
        fields.message_id = "aqf_uniq1";
    }

    // Shows the window with `user` acting while it is open; the answer.
    std::string show(std::function<void(PreviewWindow&)> user) {
        // A new window is built for each showing, so no answer or state carries over from an
        // earlier call.
        PreviewWindow window(m, controls, &viewer);
        // The script holds `window` by reference, so it may only run inside `showpreview`, which
        // is while the window exists.
        controls.user = [&] { user(window); };
        return window.showpreview(fields);
    }

    std::vector<std::string> list(NumberedList which) { return read_numbered_list(store, which); }

    SettingsStore store{dir.file("settings.ini")};
    FakePreviewControls controls;
    FakeLauncher launcher;
    TextCopyViewer viewer{launcher};
    PreviewFields fields;
};

TEST_F(PreviewWindowTest, EachWayOfClosingGivesItsAnswer) {
    const struct {
        const char* how;
        std::function<void(PreviewWindow&)> act;
        std::string answer;
    } cases[] = {
        {"Recover Message", [](PreviewWindow& w) { w.restore(); }, "restore"},
        {"Delete Message", [](PreviewWindow& w) { w.delete_message(); }, "delete"},
        {"Close", [](PreviewWindow& w) { w.close(); }, ""},
        {"Esc or the close box (the window just closes)", [](PreviewWindow&) {}, ""},
        {"idle timer with another window in front", [](PreviewWindow& w) { w.idle_timer(false); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        controls.closed = 0;
        // Starts at -1 so that a script which never runs fails the check against 1.
        int windows_open = -1;
        EXPECT_EQ(show([&](PreviewWindow& w) {
                      windows_open = m.schedule.list_windows_open;
                      c.act(w);
                  }),
                  c.answer);
        // The open-window count is 1 while the window shows and falls back to 0 after, for every
        // way of closing.
        EXPECT_EQ(windows_open, 1) << "no check starts while the window is open";
        EXPECT_EQ(m.schedule.list_windows_open, 0);
        EXPECT_EQ(controls.shown.subject, "Cheap pills");
        // Limits while open (pixels at 15 twips per pixel), none after.
        EXPECT_EQ(controls.limits_while_open, (std::vector<int>{505, 333, 1200, 1133}));
        EXPECT_TRUE(controls.limits.empty());
        // No window size is stored in the size table after any of these closings.
        EXPECT_TRUE(m.window_size_table.records.empty());
    }

    // The idle timer leaves a window that is in front (or under a box of its own) open, and a
    // recover after a timer tick still answers "restore".
    EXPECT_EQ(show([](PreviewWindow& w) {
                  // With the window in front, the timer tick must leave it open, so the following
                  // restore still sets the answer.
                  w.idle_timer(true);
                  w.restore();
              }),
              "restore");
    // Every showing starts with no answer.
    EXPECT_EQ(show([](PreviewWindow&) {}), "");
}

TEST_F(PreviewWindowTest, PlaceAndSizeLimits) {
    // 240 below and 990 right of the main window, 81.5% and 90% of its size, within the limits.
    EXPECT_EQ(preview_window_place({1000, 2000, 12000, 9000}), (TwipsRect{1990, 2240, 9780, 8100}));
    // 8310*0.815=6772.65 falls below the minimum width and is raised to 7570, and 9000... here
    // 5000*0.9=4500 is raised to the minimum height of 5000.
    EXPECT_EQ(preview_window_place({0, 0, 8310, 5000}), (TwipsRect{990, 240, 7570, 5000}));
    // 40000*0.815=32600 and 30000*0.9=27000 are both lowered to the maximum of 18000x17000.
    EXPECT_EQ(preview_window_place({0, 0, 40000, 30000}), (TwipsRect{990, 240, 18000, 17000}));

    const struct {
        TwipsSize dragged, kept;
    } sizes[] = {
        {{100, 100}, {7570, 5000}},   {{7570, 5000}, {7570, 5000}},   {{30000, 30000}, {18000, 17000}},
        {{9000, 4000}, {9000, 5000}}, {{6000, 12000}, {7570, 12000}},
    };
    // Each side is clamped on its own, width to 7570..18000 and height to 5000..17000; for
    // example, a drag to 9000x4000 keeps 9000 and raises the height to 5000.
    for (const auto& s : sizes) EXPECT_EQ(clamp_preview_size(s.dragged), s.kept);
}

TEST_F(PreviewWindowTest, DefaultSaveNameHasNoCharacterAFileNameCannotHold) {
    const struct {
        std::string subject, name;
    } cases[] = {
        {"Re: your order / invoice? now", "Re_ your order _ invoice_ now.eml"},
        {"<a>*b|c\\d\"e", "_a__b_c_d_e.eml"},
        {"tab\there\r\nline", "tab_here__line.eml"},
        {"", "message.eml"},
        {"Caf\xC3\xA9 deals", "Caf\xC3\xA9 deals.eml"},
        {std::string(300, 'x'), std::string(200, 'x') + ".eml"},
    };
    for (const auto& c : cases) EXPECT_EQ(save_file_name(c.subject), c.name) << c.subject;
    // A long subject is cut before a character that would not fit whole.
    const std::string cut = save_file_name(std::string(199, 'x') + "\xC3\xA9");
    // 199 bytes plus a two-byte character would make 201, so the whole character is dropped rather
    // than split, leaving 199.
    EXPECT_EQ(cut, std::string(199, 'x') + ".eml");
}

TEST_F(PreviewWindowTest, SaveWritesTheMessageAndNeverOverwritesWithoutAsking) {
    // The archive mixes bare LF and CR LF endings and has no final line ending, to exercise the
    // conversion on save.
    write_file(spam_file("aqf_uniq1.eml"), "From: a@b\nSubject: s\r\n\r\nline one\nline two");
    const std::string target = dir.file("saved.eml");

    // Cancel writes nothing; the dialog offered the subject's name.
    controls.save_path = "";
    show([](PreviewWindow& w) { w.save(); });
    EXPECT_EQ(controls.offered_names, (std::vector<std::string>{"Cheap pills.eml"}));
    // The default name offered comes from the subject, and a cancelled dialog creates no file.
    EXPECT_FALSE(std::filesystem::exists(target));

    // A plain archive: every line ended by CR LF.
    controls.save_path = target;
    show([](PreviewWindow& w) { w.save(); });
    // Every bare LF becomes CR LF, an existing CR LF is not doubled, and a final CR LF is added.
    EXPECT_EQ(read_file(target), "From: a@b\r\nSubject: s\r\n\r\nline one\r\nline two\r\n");
    EXPECT_TRUE(controls.questions.empty());

    // An existing file is replaced only after Yes.
    write_file(target, "keep me");
    controls.yes = false;
    show([](PreviewWindow& w) { w.save(); });
    EXPECT_EQ(read_file(target), "keep me");
    ASSERT_EQ(controls.questions.size(), 1u);
    // The question is the target path with `kSaveReplaceQuestion` appended; answering No leaves
    // the old contents in place.
    EXPECT_EQ(controls.questions[0], target + kSaveReplaceQuestion);
    controls.yes = true;
    show([](PreviewWindow& w) { w.save(); });
    // `rfind(x, 0) == 0` is a prefix test, meaning the file now begins with the archive's first
    // line.
    EXPECT_EQ(read_file(target).rfind("From: a@b\r\n", 0), 0u);

    // An encoded archive is saved decoded, without its notice line.
    write_file(spam_file("aqf_uniq1.eml"), encode_archive(kAttachmentMessage));
    std::filesystem::remove(target);
    show([](PreviewWindow& w) { w.save(); });
    EXPECT_EQ(read_file(target), kAttachmentMessage);
    // Saving the decoded form of an encoded archive shows no message.
    EXPECT_TRUE(controls.messages.empty());
}

TEST_F(PreviewWindowTest, SaveNeverWritesOverTheArchiveOrTheSpamFolderFiles) {
    const std::string source = "From: a@b\r\nSubject: s\r\n\r\nbody\r\n";
    write_file(spam_file("aqf_uniq1.eml"), source);
    write_file(spam_file("index2.txt"), "index");
    std::filesystem::create_symlink(spam_file("aqf_uniq1.eml"), dir.file("link.eml"));
    // A hard link is the archive's own file under another name, so it is the same file as the
    // archive even though the path differs.
    ASSERT_EQ(::link(spam_file("aqf_uniq1.eml").c_str(), dir.file("hard.eml").c_str()), 0);
    // Answering Yes to every question shows that these targets are refused before any replace
    // question is asked.
    controls.yes = true;  // whatever a question would be answered
    // The archive by its own path, by a path through "..", through a symlink and through a hard
    // link, plus the spam folder's index file.
    for (const std::string& target : {spam_file("aqf_uniq1.eml"), spam + "/../spam/aqf_uniq1.eml",
                                      dir.file("link.eml"), dir.file("hard.eml"), spam_file("index2.txt")}) {
        SCOPED_TRACE(target);
        controls.messages.clear();
        controls.questions.clear();
        controls.save_path = target;
        show([](PreviewWindow& w) { w.save(); });
        EXPECT_EQ(controls.messages, (std::vector<std::string>{kSaveOverOwnFile}));
        EXPECT_TRUE(controls.questions.empty());
    }
    // None of the refused saves changed the archive or the index, and the symlink itself is still
    // in place.
    EXPECT_EQ(read_file(spam_file("aqf_uniq1.eml")), source);
    EXPECT_EQ(read_file(spam_file("index2.txt")), "index");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.eml")));
}

TEST_F(PreviewWindowTest, SaveFailuresSaySoAndChangeNothing) {
    controls.save_path = dir.file("out/saved.eml");
    // The archive is gone.
    show([](PreviewWindow& w) { w.save(); });
    ASSERT_EQ(controls.messages.size(), 1u);
    EXPECT_EQ(controls.messages[0].rfind(kSaveFailed, 0), 0u);

    // A folder that cannot be written (a read-only mount acts alike).
    write_file(spam_file("aqf_uniq1.eml"), "From: a@b\r\n\r\nx\r\n");
    std::filesystem::create_directory(dir.file("out"));
    ::chmod(dir.file("out").c_str(), 0500);
    // Root ignores the mode bits, so a 4-byte file size limit makes the write fail instead.
    if (::geteuid() == 0) {
        // root writes anywhere; a file too large for the limit fails the same way.
        FileSizeLimit limit(4);
        show([](PreviewWindow& w) { w.save(); });
    } else {
        show([](PreviewWindow& w) { w.save(); });
    }
    ::chmod(dir.file("out").c_str(), 0700);
    // `messages` is not cleared between the two saves, so the second failure is entry [1].
    ASSERT_EQ(controls.messages.size(), 2u);
    EXPECT_EQ(controls.messages[1].rfind(kSaveFailed, 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/saved.eml")));
    // Both failures leave "out" empty, with neither the target nor any other file in it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("out"))) << "no temporary file is left behind";
}

TEST_F(PreviewWindowTest, PrintGivesTheFieldsThenTheBody) {
    show([](PreviewWindow& w) { w.printout(); });
    // The printout is From, To and Subject, each ended by CR LF, then a blank line and the body as
    // it stands.
    EXPECT_EQ(controls.printed,
              (std::vector<std::string>{"From: deals@pills.example\r\nTo: me@home.example \r\n"
                                        "Subject: Cheap pills\r\n\r\nBuy now"}));
    EXPECT_TRUE(controls.messages.empty());
    // Given up in the print dialog: nothing to say.
    controls.print = PrintOutcome::cancelled;
    show([](PreviewWindow& w) { w.printout(); });
    // A print cancelled in the dialog shows no message.
    EXPECT_TRUE(controls.messages.empty());
    // A print that failed is said in words, and logged.
    controls.print = PrintOutcome::failed;
    show([](PreviewWindow& w) { w.printout(); });
    EXPECT_EQ(controls.messages,
              (std::vector<std::string>{"The message could not be printed: no printer is set up."}));
    EXPECT_TRUE(logged("Print: no printer is set up"));
}

TEST_F(PreviewWindowTest, ViewSourceShowsACopyAndGivesItsPathAsOneAddress) {
    // The folder names hold a blank, quotes, a semicolon, `$(...)` and backticks; the "pwned"
    // check below shows that none of them was run as a command.
    for (const std::string folder : {"spam folder", "it's \"quoted\"; rm -rf x", "$(touch pwned) `x`"}) {
        SCOPED_TRACE(folder);
        const std::string bin = dir.file(folder);
        std::filesystem::create_directory(bin);
        const std::string source = "From: a@b\r\nSubject: s\r\n\r\nsource of " + folder + "\r\n";
        write_file(bin + "/aqf_uniq1.eml", source);
        // Changes the spam folder in `fields` for each case; later cases keep the last of these
        // folders.
        fields.spambin = bin;
        launcher.opened.clear();
        show([](PreviewWindow& w) { w.view_source(); });
        ASSERT_EQ(launcher.opened.size(), 1u);
        const QUrl url = launcher.opened[0];
        ASSERT_TRUE(url.isLocalFile());
        const std::string copy = url.toLocalFile().toStdString();
        // The copy is named after the message id with ".txt", sits in the viewer's folder, and
        // keeps the source byte for byte.
        EXPECT_EQ(copy, viewer.folder() + "/aqf_uniq1.txt");
        EXPECT_EQ(read_file(copy), source);
        EXPECT_TRUE(controls.messages.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
    struct stat st {};
    ASSERT_EQ(::stat(viewer.folder().c_str(), &st), 0);
    // The viewer's folder has mode 0700, so only its owner can read the copies.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the copies are private";

    // A body that holds the attachment warning already shows the source: nothing is opened.
    fields.body = std::string(kAttachmentWarning) + std::string(kSourceHeading) + "From: x";
    launcher.opened.clear();
    show([](PreviewWindow& w) { w.view_source(); });
    // `messages` is still empty from the loop, so this is the only message shown.
    EXPECT_EQ(controls.messages, (std::vector<std::string>{kSourceAlreadyShown}));
    EXPECT_TRUE(launcher.opened.empty());

    // An id that could name a file outside the spam folder opens nothing.
    fields.body = "text";
    // An id holding ".." is refused before any copy is made, so nothing is passed to the launcher.
    fields.message_id = "../../etc/passwd";
    controls.messages.clear();
    show([](PreviewWindow& w) { w.view_source(); });
    EXPECT_TRUE(launcher.opened.empty());
    ASSERT_EQ(controls.messages.size(), 1u);
    EXPECT_EQ(controls.messages[0].rfind(kSourceNotShown, 0), 0u);

    // A desktop without a program for text files: said in words, not only in the log.
    fields.message_id = "aqf_uniq1";
    launcher.accept = false;
    controls.messages.clear();
    show([](PreviewWindow& w) { w.view_source(); });
    // The launcher is still asked once; only its refusal gives the message and the log line.
    EXPECT_EQ(launcher.opened.size(), 1u);
    EXPECT_EQ(controls.messages,
              (std::vector<std::string>{"The message source could not be shown: the desktop "
                                        "has no program for text files."}));
    EXPECT_TRUE(logged_starting("View Source: could not show "));
}

TEST_F(PreviewWindowTest, KnownSenderButtons) {
    struct Case {
        const char* what;
        // The keys and values written into the known-senders and known-bad-senders sections before
        // the button is pressed.
        std::vector<std::pair<std::string, std::string>> good, bad;  // stored keys
        std::string from;
        bool good_button;
        std::string message;  // after the address
        // The lists as `read_numbered_list` reads them after the button, compared entry by entry.
        std::vector<std::string> good_after, bad_after;
        bool tip;
    };
    const std::string a = "deals@pills.example";
    const std::vector<Case> cases = {
        {"no @", {}, {}, "Pill Shop", true, "", {}, {}, false},
        {"no @ (bad)", {}, {}, "Pill Shop", false, "", {}, {}, false},
        {"good: the third entry",
         {{"0", "x@y"}, {"1", "y@z"}, {"2", a}, {"3", "!zz"}},
         {},
         a,
         true,
         kAlreadyGoodSender,
         {"x@y", "y@z", a},
         {},
         true},
        {"good: new, empty list", {}, {}, a, true, kAddedGoodSender, {a}, {}, true},
        {"good: already bad", {}, {{"0", a}}, a, true, kListedAsBadSender, {}, {a}, true},
        {"good: other letter case is new",
         {{"0", "DEALS@pills.example"}, {"1", "!zz"}},
         {},
         a,
         true,
         kAddedGoodSender,
         {"DEALS@pills.example", a},
         {},
         true},
        {"bad: listed as good before the end",
         {{"0", a}, {"1", "!zz"}},
         {},
         a,
         false,
         kListedAsGoodSender,
         {a},
         {},
         false},
        {"bad: good only after the end marker",
         {{"0", "x@y"}, {"1", "!zz"}, {"2", a}},
         {},
         a,
         false,
         kAddedBadSender,
         {"x@y"},
         {a},
         false},
        {"bad: already bad",
         {},
         {{"0", "q@r"}, {"1", a}},
         a,
         false,
         kAlreadyBadSender,
         {},
         {"q@r", a},
         false},
        {"bad: a free slot is reused",
         {},
         {{"0", "q@r"}, {"1", "0"}, {"2", "s@t"}},
         a,
         false,
         kAddedBadSender,
         {},
         {"q@r", a, "s@t"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(store.update([&](SettingsData& d) {
            d.remove_section("KnownSenders");
            d.remove_section("KnownBadSenders");
            // The tip setting goes back to "0" for each case; the block at the end shows the tip
            // appears once after this and then no more.
            d.set(global_key::section, global_key::showsenderstip, "0");
            for (const auto& [k, v] : c.good) d.set("KnownSenders", k, v);
            for (const auto& [k, v] : c.bad) d.set("KnownBadSenders", k, v);
        }));
        controls.messages.clear();
        fields.from = c.from;
        show([&](PreviewWindow& w) { c.good_button ? w.known_good_sender() : w.known_bad_sender(); });
        // An empty `message` stands for the no-address text alone; otherwise the shown text is the
        // From address followed by the case's message.
        std::vector<std::string> expected{c.message.empty() ? std::string(kSenderNeedsAddress)
                                                            : c.from + c.message};
        // Only the good-button cases with an address show the tip, after their own message.
        if (c.tip) expected.push_back(kSendersTip);
        EXPECT_EQ(controls.messages, expected);
        EXPECT_EQ(list(NumberedList::known_senders), c.good_after);
        EXPECT_EQ(list(NumberedList::known_bad_senders), c.bad_after);
    }
    // A new good sender with an empty list lands under "0" with the end marker under "1"; the tip
    // shows once only.
    ASSERT_TRUE(store.update([](SettingsData& d) {
        d.remove_section("KnownSenders");
        d.remove_section("KnownBadSenders");
        d.set(global_key::section, global_key::showsenderstip, "0");
    }));
    controls.messages.clear();
    fields.from = a;
    show([](PreviewWindow& w) {
        w.known_good_sender();
        w.known_good_sender();
    });
    // The first good sender in an empty list is stored under key "0", and "!zz" is stored under
    // "1" as the end marker.
    EXPECT_EQ(store.get_setting("KnownSenders", "0"), a);
    EXPECT_EQ(store.get_setting("KnownSenders", "1"), "!zz");
    EXPECT_EQ(controls.messages,
              (std::vector<std::string>{a + kAddedGoodSender, kSendersTip, a + kAlreadyGoodSender}));
}

}  // namespace
}  // namespace qf::test
