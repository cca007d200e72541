// The message preview window as a real dialog, offscreen: its controls, every way of closing it,
// the idle timer, the size limits, its keys and printing.
#include "archive/gui/preview_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPrintDialog>
#include <QScreen>
#include <QTest>
#include <filesystem>

#include "archive/message_display.h"
#include "archive_gui/gui_waits.h"
#include "mailcheck/spam_folder.h"
#include "platform/gui/qt_desktop_launcher.h"
#include "platform/settings_store.h"
#include "platform/text_copy_viewer.h"
#include "support/fake_opener.h"

namespace qf::test {
namespace {

// Each test shows a real preview dialog over a plain 800×600 main window. The fields use a subject
// with tags and "&" and a body with "\r\n" breaks, so plain-text display can be checked.
class PreviewDialogTest : public SpamFolderTest {
  protected:
    PreviewDialogTest() {
        m.store = &store;
        main_window.resize(800, 600);
        main_window.show();
        fields.from = "deals@pills.example";
        fields.to = "me@home.example ";
        fields.subject = "<b>Cheap</b> pills & more";
        fields.body = "Buy now\r\nwhile stocks last";
        fields.spambin = spam;
        fields.message_id = "aqf_uniq1";
        // Tests set `prepare` after construction; this lambda calls whatever `prepare` holds at
        // the time of the call, and does nothing while it is empty.
        preview.set_prepare([this](PreviewDialog& d) {
            if (prepare) prepare(d);
        });
    }

    // Shows the window and runs `act` on it once it is open; the answer.
    std::string show(std::function<void(PreviewDialog*)> act) {
        // Registered before `showpreview`, which does not return until the dialog closes. Any
        // other modal window is closed so the test goes on instead of waiting.
        on_next_modal_window([act](QWidget* w) {
            auto* dialog = qobject_cast<PreviewDialog*>(w);
            if (dialog == nullptr) {
                ADD_FAILURE() << "not the preview window";
                w->close();
                return;
            }
            act(dialog);
        });
        return preview.showpreview(fields);
    }

    SettingsStore store{dir.file("settings.ini")};
    QWidget main_window;
    // No text viewer is given here; the source test builds its own window with one.
    QtPreviewWindow preview{m, &main_window, nullptr};
    std::function<void(PreviewDialog&)> prepare;
    PreviewFields fields;
};

TEST_F(PreviewDialogTest, ControlsShowTheFieldsAsPlainText) {
    show([this](PreviewDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Quillfen Message Preview");
        EXPECT_TRUE(d->isModal());
        // Minimize and maximize buttons are off, but the close box stays.
        EXPECT_FALSE(d->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(d->windowFlags() & Qt::WindowCloseButtonHint);
        const std::vector<std::pair<QPushButton*, const char*>> buttons = {
            {d->Save(), "Save"},
            {d->Printout(), "Print"},
            {d->Command1(), "View Source"},
            {d->Restore(), "Recover Message"},
            {d->Delete(), "Delete Message"},
            {d->knowngoodsender(), "Known Good Sender"},
            {d->knownbadsender(), "Known Bad Sender"},
            {d->Close(), "Close"},
        };
        // Every button must have its exact caption and be visible, not merely exist.
        for (const auto& [b, text] : buttons) {
            EXPECT_EQ(b->text(), text);
            EXPECT_TRUE(b->isVisible()) << text;
        }
        // The subject shows its tags and "&" as typed and the body shows "\r\n" as one break, so
        // no markup is interpreted. The spam folder path is held in a hidden field, and the idle
        // timer runs at one minute.
        EXPECT_EQ(d->Subject()->text().toStdString(), fields.subject);
        EXPECT_TRUE(d->Subject()->isReadOnly());
        EXPECT_FALSE(d->Subject()->hasFrame());
        EXPECT_EQ(d->From()->text(), "deals@pills.example");
        EXPECT_EQ(d->body()->toPlainText(), "Buy now\nwhile stocks last");
        EXPECT_TRUE(d->body()->isReadOnly());
        EXPECT_EQ(d->spambin()->text().toStdString(), spam);
        EXPECT_FALSE(d->spambin()->isVisible());
        EXPECT_EQ(d->Timer1()->interval(), 60000);
        EXPECT_TRUE(d->Timer1()->isActive());
        // Opened 240 twips below and 990 right of the main window.
        const QPoint offset = d->pos() - main_window.frameGeometry().topLeft();
        // The offset is taken from the main window's frame corner and converted with the dialog's
        // own twips-per-pixel values.
        EXPECT_EQ(offset, QPoint(twips_to_pixels(990, d->twips_per_pixel_x()),
                                 twips_to_pixels(240, d->twips_per_pixel_y())));
        // The dialog counts itself open while it shows and uncounts itself once closed.
        EXPECT_EQ(m.schedule.list_windows_open, 1);
        d->Close()->click();
    });
    EXPECT_EQ(m.schedule.list_windows_open, 0);
}

// Only Recover and Delete give a non-empty answer. Esc works from the body, with Shift from a
// button, and through the close box.
TEST_F(PreviewDialogTest, EveryWayOfClosingGivesItsAnswer) {
    const struct {
        const char* how;
        std::function<void(PreviewDialog*)> act;
        std::string answer;
    } cases[] = {
        {"Recover Message", [](PreviewDialog* d) { d->Restore()->click(); }, "restore"},
        {"Delete Message", [](PreviewDialog* d) { d->Delete()->click(); }, "delete"},
        {"Close", [](PreviewDialog* d) { d->Close()->click(); }, ""},
        {"Esc", [](PreviewDialog* d) { QTest::keyClick(d->body(), Qt::Key_Escape); }, ""},
        {"Shift+Esc", [](PreviewDialog* d) { QTest::keyClick(d->Save(), Qt::Key_Escape, Qt::ShiftModifier); },
         ""},
        {"the close box", [](PreviewDialog* d) { d->close(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        EXPECT_EQ(show(c.act), c.answer);
    }
}

TEST_F(PreviewDialogTest, IdleTimerClosesOnlyWhenAnotherWindowIsInFront) {
    // A 30 ms tick lets the idle timer fire several times within the test.
    prepare = [](PreviewDialog& d) { d.Timer1()->setInterval(30); };

    // Its own message box open for longer than a tick: the window stays.
    bool open_under_its_box = false;
    // With a From that is no address, Known Good Sender opens a message box of the dialog's own;
    // the handler below takes the next modal window as that box.
    fields.from = "no address";
    EXPECT_EQ(show([&](PreviewDialog* d) {
                  on_next_modal_window(
                      [&, d](QWidget* box) {
                          // 150 ms is about five 30 ms ticks with the dialog's own box in front.
                          // Stopping the timer then leaves the Restore click as the only way this
                          // dialog closes.
                          QTest::qWait(150);
                          open_under_its_box = d->isVisible();
                          d->Timer1()->stop();
                          qobject_cast<QMessageBox*>(box)->accept();
                      },
                      d);
                  d->knowngoodsender()->click();
                  d->Restore()->click();
              }),
              "restore");
    EXPECT_TRUE(open_under_its_box);

    // Another window in front: the window closes itself, answering "".
    QWidget other;
    // Application-modal, so once shown it becomes the window in front of the dialog, and the next
    // tick closes the dialog with "".
    other.setWindowModality(Qt::ApplicationModal);
    EXPECT_EQ(show([&](PreviewDialog* d) {
                  other.show();
                  other.activateWindow();
                  // Should the window stay, Recover answers instead of "" and the test fails.
                  QTimer::singleShot(3000, d, [d] { d->Restore()->click(); });
              }),
              "");
    other.hide();
}

// Over a main window near the screen's corner the window still opens wholly on the screen.
TEST_F(PreviewDialogTest, OpensOnTheScreenOverAMainWindowNearItsEdge) {
    // The available area excludes panels and taskbars. The main window is moved so half of it, 150
    // of 300 px and 100 of 200 px, lies past the right and bottom edges, where the usual offset
    // would put the dialog off screen.
    const QRect free = main_window.screen()->availableGeometry();
    main_window.resize(300, 200);
    main_window.move(free.right() - 150, free.bottom() - 100);
    QApplication::processEvents();
    show([free](PreviewDialog* d) {
        EXPECT_TRUE(free.contains(d->frameGeometry()))
            << d->frameGeometry().x() << "," << d->frameGeometry().y() << " " << d->width() << "x"
            << d->height();
        d->Close()->click();
    });
}

// Every caption fits its button and every field is as tall as its letters, in the normal font
// and a large one, at the smallest size the window takes and at a larger one; the bottom row stays
// at the bottom, Close and the side buttons at the right edge.
TEST_F(PreviewDialogTest, CaptionsFitAndTheButtonsKeepToTheEdgesAtAnyFontAndSize) {
    // The normal font is kept so it can be restored after both scales; later tests must see it.
    const QFont normal = QApplication::font();
    for (const double scale : {1.0, 1.5}) {
        QFont font = normal;
        font.setPointSizeF(normal.pointSizeF() * scale);
        QApplication::setFont(font);
        // A button needs its caption's width plus 4 px and must lie inside the dialog. Each line
        // field must be at least the font's line height.
        const auto fits = [scale](PreviewDialog* d, const char* where) {
            for (QPushButton* b : d->findChildren<QPushButton*>()) {
                EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 4)
                    << b->objectName().toStdString() << " " << where << " x" << scale;
                EXPECT_TRUE(d->rect().contains(b->geometry()))
                    << b->objectName().toStdString() << " " << where;
            }
            for (QLineEdit* f : {d->From(), d->To(), d->Subject()}) {
                // Room for the line's full height: descenders and underscores stay visible.
                EXPECT_GE(f->height(), f->fontMetrics().height())
                    << f->objectName().toStdString() << " " << where;
            }
        };
        show([&](PreviewDialog* d) {
            const double tx = d->twips_per_pixel_x(), ty = d->twips_per_pixel_y();
            // 10×10 is below the minimum, so the dialog keeps its minimum size. At 15 twips per
            // pixel, 7570 twips is about 505 px.
            d->resize(10, 10);
            QApplication::processEvents();
            EXPECT_GE(d->width(), twips_to_pixels(7570, tx));
            EXPECT_GE(d->height(), twips_to_pixels(5000, ty));
            fits(d, "smallest");
            d->resize(5000, 5000);
            // The maximum is 18000×17000 twips, unless a large font pushes the minimum above it,
            // hence the `std::max`.
            EXPECT_LE(d->width(), std::max(twips_to_pixels(18000, tx), d->minimumWidth()));
            EXPECT_LE(d->height(), std::max(twips_to_pixels(17000, ty), d->minimumHeight()));
            // 100×80 px over the minimum checks the layout at a size other than the smallest.
            d->resize(d->minimumWidth() + 100, d->minimumHeight() + 80);
            QApplication::processEvents();
            fits(d, "larger");
            // The bottom-row buttons share Close's height and stand left of it. Close sits below
            // the body and at its right edge, and Save sits right of the Subject field.
            for (QPushButton* b : {d->Restore(), d->Delete(), d->knowngoodsender(), d->knownbadsender()}) {
                EXPECT_EQ(b->y(), d->Close()->y()) << b->objectName().toStdString();
                EXPECT_LT(b->x(), d->Close()->x());
            }
            EXPECT_GT(d->Close()->geometry().bottom(), d->body()->geometry().bottom());
            EXPECT_GE(d->Close()->geometry().right(), d->body()->geometry().right() - 2);
            EXPECT_GE(d->Save()->x(), d->Subject()->geometry().right());
            EXPECT_GT(d->body()->height(), d->Save()->height() * 3);
            d->Close()->click();
        });
    }
    QApplication::setFont(normal);
    // The limits go with the window.
    EXPECT_TRUE(m.window_size_table.records.empty());
}

TEST_F(PreviewDialogTest, CtrlKeysSelectAndCopyTheBodyWithoutChangingIt) {
    // Ctrl+A reaches the body even with the focus on Close. `selectedText` separates paragraphs
    // with U+2029, while the clipboard gets "\n".
    show([](PreviewDialog* d) {
        QApplication::clipboard()->clear();
        d->Close()->setFocus();
        QTest::keyClick(d->Close(), Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(
            d->body()->textCursor().selectedText(),
            QStringLiteral("Buy now") + QChar::ParagraphSeparator + QStringLiteral("while stocks last"));
        QTest::keyClick(d->Close(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), "Buy now\nwhile stocks last");
        QApplication::clipboard()->clear();
        d->body()->setFocus();
        // Ctrl+X in the read-only body copies but leaves the text unchanged.
        QTest::keyClick(d->body(), Qt::Key_X, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), "Buy now\nwhile stocks last");
        EXPECT_EQ(d->body()->toPlainText(), "Buy now\nwhile stocks last");
        // Ctrl+A with Shift is not the window's key.
        d->body()->moveCursor(QTextCursor::Start);
        // The cursor was moved to the start, clearing Ctrl+A's selection, so an empty selection
        // here shows that Ctrl+Shift+A did nothing.
        QTest::keyClick(d->Close(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(d->body()->textCursor().selectedText(), "");
        d->Close()->click();
    });
}

TEST_F(PreviewDialogTest, PrintGoesThroughThePrintDialog) {
    const std::string pdf = dir.file("printed.pdf");
    prepare = [&](PreviewDialog& d) {
        // Each printer writes a high-resolution PDF to the test folder, so the output can be
        // checked as a file.
        d.set_printer_factory([pdf] {
            auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(QString::fromStdString(pdf));
            return printer;
        });
    };
    // Given up in the dialog: nothing printed, nothing said.
    int dialogs = 0;
    show([&](PreviewDialog* d) {
        on_next_modal_window(
            [&](QWidget* w) {
                // Closing a dialog rejects it, which is the cancel path. Only a print dialog is
                // counted.
                dialogs += qobject_cast<QPrintDialog*>(w) != nullptr ? 1 : 0;
                w->close();
            },
            d);
        d->Printout()->click();
        // After the cancel, the dialog itself is the active modal window again, so no box came.
        EXPECT_EQ(QApplication::activeModalWidget(), d) << "no box after a cancelled print";
        d->Close()->click();
    });
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(std::filesystem::exists(pdf));

    // Printed where the dialog says.
    show([&](PreviewDialog* d) {
        on_next_modal_window(
            [&](QWidget* w) {
                auto* dialog = qobject_cast<QPrintDialog*>(w);
                ASSERT_NE(dialog, nullptr);
                dialog->accept();
            },
            d);
        d->Printout()->click();
        d->Close()->click();
    });
    ASSERT_TRUE(std::filesystem::exists(pdf));
    // The output must begin with "%PDF" and be over 500 bytes, so that an empty PDF does not pass.
    EXPECT_EQ(read_file(pdf).rfind("%PDF", 0), 0u);
    EXPECT_GT(std::filesystem::file_size(pdf), 500u);
}

TEST_F(PreviewDialogTest, APrintThatFailsIsSaidInABox) {
    struct Case {
        const char* what;
        std::string output;  // the file printed to; "" as where the system has no printer
        std::string says;
    };
    const Case cases[] = {
        {"no printer", "", "The message could not be printed: no printer is set up on this computer."},
        {"a file that cannot be written", dir.file("missing/printed.pdf"),
         "The message could not be printed: the file " + dir.file("missing/printed.pdf") +
             " could not be written."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The print asker always agrees, so no print dialog opens and printing goes straight to
        // the given output. `c` lives for the whole iteration, so capturing it by reference is
        // enough.
        prepare = [&](PreviewDialog& d) {
            d.set_printer_factory([&c] {
                auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
                printer->setOutputFormat(QPrinter::PdfFormat);
                printer->setOutputFileName(QString::fromStdString(c.output));
                return printer;
            });
            d.set_print_asker([](QPrinter&) { return true; });
        };
        std::string said;
        show([&](PreviewDialog* d) {
            on_next_modal_window(
                [&](QWidget* w) {
                    auto* box = qobject_cast<QMessageBox*>(w);
                    ASSERT_NE(box, nullptr);
                    // The box may break a long path at zero-width spaces of its own.
                    said = box->text().remove(QChar(0x200B)).toStdString();
                    EXPECT_EQ(box->icon(), QMessageBox::Warning);
                    box->accept();
                },
                d);
            d->Printout()->click();
            d->Close()->click();
        });
        EXPECT_EQ(said, c.says);
        EXPECT_TRUE(logged_starting("Print: "));
    }
}

TEST_F(PreviewDialogTest, ASourceThatCannotBeShownIsSaidInABox) {
    // Where the desktop refuses at once, and where its opener runs but cannot show the copy.
    class NoTextProgram final : public DesktopLauncher {
      public:
        // Refuses every URL at once, as a desktop with no program for the file would.
        bool open_url(const QUrl&) override { return false; }
    } refusing;
    QtDesktopLauncher desktop;
    const struct {
        DesktopLauncher* launcher;
        std::string opener;  // what the desktop's opener does
        std::string said;    // "" for no box
    } cases[] = {
        {&refusing, "exit 0",
         "The message source could not be shown: the desktop has no program for text files."},
        {&desktop, "exit 3",
         "The message source could not be shown: the desktop has no program for text files (xdg-open ended "
         "with status 3)."},
        {&desktop, "exit 4",
         "The message source could not be shown: the desktop's program for text files could not be started "
         "(a "
         "program that runs only in a terminal cannot be started from here) (xdg-open ended with status 4)."},
        {&desktop, "exit 0", ""},
    };
    // View Source reads this file, named from the message id "aqf_uniq1".
    write_file(spam_file("aqf_uniq1.eml"), "From: a@b\r\n\r\nbody\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opener);
        // `c.opener` sets what the desktop's opener does. The expected texts show its exit status
        // reported as xdg-open's, with 3 and 4 read differently.
        FakeOpener opener(c.opener);
        TextCopyViewer viewer(*c.launcher, dir.path());
        QtPreviewWindow with_viewer(m, &main_window, &viewer);
        std::string said;
        on_next_modal_window([&](QWidget* w) {
            auto* d = qobject_cast<PreviewDialog*>(w);
            ASSERT_NE(d, nullptr);
            // A box of the dialog's own, if one comes, is answered; the dialog is closed after.
            QTimer watch;
            // The Command1 click does not return while a box is open; this 10 ms poll runs in the
            // box's loop, records the text and accepts the box. Without a box, `said` stays "".
            QObject::connect(&watch, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr || !box->isVisible()) return;
                said = box->text().toStdString();
                box->accept();
            });
            watch.start(10);
            d->Command1()->click();
            watch.stop();
            d->Close()->click();
        });
        with_viewer.showpreview(fields);
        EXPECT_EQ(said, c.said);
        // With the real launcher, the opener gets a single argument: a ".txt" copy named after the
        // message id, in the viewer's folder.
        if (c.launcher == &desktop) {
            EXPECT_EQ(opener.arguments(), std::vector<std::string>{viewer.folder() + "/aqf_uniq1.txt"});
        }
    }
}

TEST_F(PreviewDialogTest, SaveAsksBeforeReplacingThroughItsOwnBox) {
    write_file(spam_file("aqf_uniq1.eml"), "From: a@b\r\n\r\nbody\r\n");
    const std::string target = dir.file("saved.eml");
    write_file(target, "keep");
    std::string offered, question;
    prepare = [&](PreviewDialog& d) {
        // The asker records the name it is offered and answers with a file that already holds
        // "keep".
        d.set_save_path_asker([&](const std::string& name) {
            offered = name;
            return target;
        });
    };
    show([&](PreviewDialog* d) {
        on_next_modal_window(
            [&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                ASSERT_NE(box, nullptr);
                question = box->text().toStdString();
                EXPECT_EQ(box->windowTitle(), "Quillfen");
                box->button(QMessageBox::No)->click();
            },
            d);
        d->Save()->click();
        d->Close()->click();
    });
    // Each of "<", ">" and "/" in the subject becomes "_": "<b>" gives "_b_" and "</b>" gives
    // "__b_". Spaces and "&" stay.
    EXPECT_EQ(offered, "_b_Cheap__b_ pills & more.eml");
    EXPECT_EQ(question, target + " already exists.\n\nDo you want to replace it?");
    // Answering No leaves the old file as it was.
    EXPECT_EQ(read_file(target), "keep");
}

}  // namespace
}  // namespace qf::test
