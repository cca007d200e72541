// Outside text in tips, labels, captions and input box prompts is shown as the characters it
// holds: markup in a subject or a server's reply is never read, so no file is opened for an image,
// no giant picture or deep table is laid out and no words are drawn that the text does not hold.
#include "platform/gui/plain_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include "platform/gui/message_boxes.h"
#include "platform/gui/plain_label.h"
#include "platform/gui/screen_fit.h"
#include "platform/gui/tray.h"
#include "support/outside_text.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using test::drawn_text;
using test::FolderWatch;
using test::shown_tip_label;

// What a tip shows of `text`: all of it, or its start when it is longer than a tip holds.
QString tip_of(const QString& text) {
    return text.size() <= kPlainTipMaxChars ? text : text.left(kPlainTipMaxChars) + QChar(0x2026);
}

class PlainTextTest : public ::testing::Test {
  protected:
    PlainTextTest() {
        EXPECT_TRUE(test::save_picture(picture));
        owner.resize(300, 100);
        owner.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&owner));
    }
    ~PlainTextTest() override { QToolTip::hideText(); }

    // The hostile texts a subject, a sender or a server's reply can hold.
    std::vector<QString> hostile() const {
        QString tables;
        for (int i = 0; i < 200; ++i) tables += QStringLiteral("<table><tr><td>");
        tables += QStringLiteral("deep");
        return {
            QStringLiteral("<img src='/dev/zero'>"),
            QStringLiteral("Your invoice <img src='%1'> attached").arg(QString::fromStdString(picture)),
            QStringLiteral("<img width=20000 height=20000>"),
            tables,
            QStringLiteral("<b>your mailbox is locked</b>, call <a href='x'>support</a>"),
            QStringLiteral("Tom &amp; Jerry &lt;3 \"quoted\"\n  second line"),
        };
    }

    test::TempDir dir;
    const std::string picture = dir.file("local.png");
    QWidget owner;
};

TEST_F(PlainTextTest, TipShowsTheLiteralTextAndReadsNoFile) {
    FolderWatch watch(dir.path());
    ASSERT_TRUE(watch.ready());
    // The watch sees a label that does read markup open the picture.
    test::draw_label_reading_markup(picture);
    ASSERT_GT(watch.events(), 0) << "the folder watch sees no read";
    const QSize screen = QGuiApplication::primaryScreen()->size();
    for (const QString& text : hostile()) {
        show_plain_tip(owner.mapToGlobal(QPoint(10, 10)), text, &owner, owner.rect());
        ASSERT_TRUE(QToolTip::isVisible()) << text.toStdString();
        EXPECT_EQ(QToolTip::text(), plain_tip(text));
        EXPECT_EQ(drawn_text(QToolTip::text()), tip_of(text)) << text.toStdString();
        QLabel* label = shown_tip_label();
        ASSERT_NE(label, nullptr);
        label->grab();  // drawn, as the screen would
        EXPECT_LE(label->width(), screen.width()) << text.toStdString();
        EXPECT_LE(label->height(), screen.height()) << text.toStdString();
        EXPECT_EQ(watch.events(), 0) << text.toStdString();
        QToolTip::hideText();
    }
}

TEST_F(PlainTextTest, WidgetTipsLabelsAndCaptionsShowTheTextAsItIs) {
    for (const QString& text : hostile()) {
        set_plain_tip(&owner, text);
        EXPECT_EQ(drawn_text(owner.toolTip()), tip_of(text));
        QLabel label;
        label.setTextFormat(Qt::RichText);
        set_plain_text(&label, text);
        EXPECT_EQ(label.textFormat(), Qt::PlainText);
        EXPECT_EQ(label.text(), text);
    }
    set_plain_tip(&owner, QString());
    EXPECT_TRUE(owner.toolTip().isEmpty()) << "no text, no tip";
    // An "&" in a frame's or button's caption is shown, not taken as a shortcut's mark.
    EXPECT_EQ(plain_caption(QStringLiteral("R&D <mail>")), QStringLiteral("R&&D <mail>"));
}

// A label made for outside text shows it as it is, and its tip too, whatever text and tip it is
// given after it was made.
TEST_F(PlainTextTest, APlainLabelShowsItsTextAndTipAsTheyAreAndReadsNoFile) {
    FolderWatch watch(dir.path());
    ASSERT_TRUE(watch.ready());
    test::draw_label_reading_markup(picture);
    ASSERT_GT(watch.events(), 0) << "the folder watch sees no read";
    for (const QString& text : hostile()) {
        PlainLabel label(&owner);
        label.setText(text);
        label.setToolTip(text);
        label.resize(280, 80);
        label.show();
        EXPECT_EQ(label.textFormat(), Qt::PlainText);
        EXPECT_EQ(label.text(), text);
        label.grab();
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&label, &help);
        ASSERT_TRUE(QToolTip::isVisible()) << text.toStdString();
        EXPECT_EQ(QToolTip::text(), plain_tip(text));
        QLabel* tip = shown_tip_label();
        ASSERT_NE(tip, nullptr);
        tip->grab();
        EXPECT_EQ(watch.events(), 0) << text.toStdString();
        QToolTip::hideText();
    }
}

// The tray icon's tip holds a server's words when a check failed. Whichever notification area
// shows it, its text is read as plain text: the program's own tip (an X11 tray) guesses the
// format, and so may the desktop's (a status notifier host gets the text itself).
TEST_F(PlainTextTest, TheTrayTipIsNeverTakenForMarkup) {
    FolderWatch watch(dir.path());
    ASSERT_TRUE(watch.ready());
    test::draw_label_reading_markup(picture);
    ASSERT_GT(watch.events(), 0) << "the folder watch sees no read";
    QtTrayIcon tray;
    const std::vector<std::string> tips = {
        "Last check of Home failed: could not log on (<img src='" + picture + "'>)",
        "2 messages on server\nLast check of Work failed: could not log on (<b>locked</b>)",
        "<img width=20000 height=20000>",
        "&lt;b&gt; Tom &amp; Jerry <3 <table><tr><td>x",
        "<!DOCTYPE html><p>hi",
        "  <?xml version='1.0'?><b>x</b>",
    };
    for (const std::string& text : tips) {
        const QString literal = QString::fromStdString(text);
        tray.modify(TrayPicture::idle, text);
        const QString tip = tray.icon().toolTip();
        EXPECT_FALSE(Qt::mightBeRichText(tip)) << text;
        EXPECT_EQ(QString(tip).remove(QChar(0x2060)), literal) << "every character is kept";
        // As an X11 tray shows it: the toolkit's tip, which guesses the format.
        QToolTip::showText(owner.mapToGlobal(QPoint(10, 10)), tip, &owner);
        QLabel* shown = shown_tip_label();
        ASSERT_NE(shown, nullptr) << text;
        shown->grab();
        EXPECT_EQ(watch.events(), 0) << text;
        QToolTip::hideText();
    }
}

TEST_F(PlainTextTest, AVeryLongTextMakesAShortTip) {
    const QString subject = QString(QStringLiteral("spam ")).repeated(40000) + QChar(0xD83D) + QChar(0xDE00);
    const QString shown = drawn_text(plain_tip(subject));
    EXPECT_EQ(shown.size(), kPlainTipMaxChars + 1);
    EXPECT_TRUE(shown.startsWith(subject.left(100)));
    EXPECT_EQ(shown.back(), QChar(0x2026));
    // A cut never leaves half of a character.
    const QString cut_pair = drawn_text(plain_tip(QString(kPlainTipMaxChars - 1, QLatin1Char('x')) +
                                                  QChar(0xD83D) + QChar(0xDE00) + QStringLiteral("tail")));
    EXPECT_FALSE(cut_pair.at(cut_pair.size() - 2).isHighSurrogate());
}

// An input box's prompt is plain text and wraps: the box stays within the screen whatever the
// prompt's length, with its buttons on it.
TEST_F(PlainTextTest, InputBoxPromptIsPlainAndTheBoxFitsTheScreen) {
    const std::string prompt = "Please enter the e-mail address of the <b>sender</b> below.  " +
                               std::string(30, 'x') +
                               "\r\rEntire domains can be added in the format *domain.com" +
                               std::string(600, ' ') + std::string(300, 'y') +
                               "\r\rSome mailing lists may need to be added as the address they are sent to.";
    bool checked = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            QTimer::singleShot(10, [&] { QApplication::activeModalWidget()->close(); });
            ADD_FAILURE() << "no input box";
            return;
        }
        auto* label = box->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(label->wordWrap());
        EXPECT_TRUE(label->text().contains(QStringLiteral("<b>sender</b>")));
        const QSize room = screen_room(box);
        EXPECT_LE(box->width(), room.width());
        EXPECT_LE(box->height(), room.height());
        for (QWidget* w : box->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            EXPECT_TRUE(box->rect().contains(w->geometry())) << w->metaObject()->className();
        }
        checked = true;
        box->reject();
    });
    EXPECT_EQ(input_box(nullptr, prompt, "Add Known Good Sender", "someone@example.com"), "");
    EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace qf
