// Boxes left open when the desktop session ends: every one is answered with its default, whether
// it was open when the answering started or opened afterwards, the innermost first.
#include "platform/gui/message_boxes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace qf {
namespace {

// Closes whatever modal window is still open after a long while, so that a box nobody answers
// fails the test instead of holding it until the test runner gives up.
class HangGuard {
  public:
    HangGuard() {
        timer_.setInterval(20000);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            while (QWidget* w = QApplication::activeModalWidget()) {
                fired = true;
                w->close();
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
                if (QApplication::activeModalWidget() == w) break;
            }
        });
        timer_.start();
    }
    bool fired = false;

  private:
    QTimer timer_;
};

TEST(UnattendedBoxAnswererTest, EveryBoxGetsItsDefaultAnswerWhetherOpenAlreadyOrLater) {
    struct Case {
        const char* name;
        std::function<std::string()> open;  // opens the box, returns what the caller got
        std::string answer;
        std::string logged;
    };
    const Case cases[] = {
        {"message",
         [] {
             show_message_box(nullptr, "Could not connect\r\rError: Timed Out");
             return std::string("closed");
         },
         "closed", "Session ending - message box \"Quillfen\" answered OK"},
        {"question", [] { return std::string(ask_yes_no_box(nullptr, "Go on?") ? "yes" : "no"); }, "yes",
         "Session ending - message box \"Quillfen\" answered Yes"},
        {"input", [] { return "[" + input_box(nullptr, "Name?", "Sender", "typed") + "]"; }, "[]",
         "Session ending - dialog \"Sender\" cancelled"},
    };
    for (const bool already_open : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (already_open ? " open when answering starts" : " opened later"));
            std::vector<std::string> log;
            UnattendedBoxAnswerer answerer([&](const std::string& line) { log.push_back(line); });
            HangGuard guard;
            if (already_open) {
                // Runs inside the box's own event loop, so the box is up by then.
                QTimer::singleShot(0, [&] {
                    EXPECT_NE(QApplication::activeModalWidget(), nullptr);
                    answerer.start();
                });
            } else {
                answerer.start();
            }
            EXPECT_EQ(c.open(), c.answer);
            EXPECT_FALSE(guard.fired) << "the box was left open";
            EXPECT_EQ(log, (std::vector<std::string>{c.logged}));
        }
    }
}

TEST(UnattendedBoxAnswererTest, ABoxOverADialogIsAnsweredFirstThenTheDialogIsCancelled) {
    std::vector<std::string> log;
    UnattendedBoxAnswerer answerer([&](const std::string& line) { log.push_back(line); });
    HangGuard guard;
    QDialog dialog;
    dialog.setWindowTitle("Delete Messages");
    bool box_returned = false;
    QTimer::singleShot(0, &dialog, [&] {
        answerer.start();
        box_returned = ask_yes_no_box(&dialog, "Also delete on the server?");
        // Once the box has its answer, a second box from the same dialog is answered as well.
        show_message_box(&dialog, "Done.");
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(box_returned);
    EXPECT_FALSE(guard.fired);
    EXPECT_EQ(log, (std::vector<std::string>{"Session ending - message box \"Quillfen\" answered Yes",
                                             "Session ending - message box \"Quillfen\" answered OK",
                                             "Session ending - dialog \"Delete Messages\" cancelled"}));
}

}  // namespace
}  // namespace qf
