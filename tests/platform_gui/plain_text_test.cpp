// Outside text in tips, labels, captions and input box prompts is shown as the characters it
// holds: markup in a subject or a server's reply is never read, so no file is opened for an image,
// no giant picture or deep table is laid out and no words are drawn that the text does not hold.
#include "platform/gui/plain_text.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include "platform/gui/message_boxes.h"
#include "platform/gui/screen_fit.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// Counts the files opened or read in a folder while it lives.
class FolderWatch {
  public:
    explicit FolderWatch(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) watch_ = inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~FolderWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool ready() const { return fd_ >= 0 && watch_ >= 0; }

    // The events since the last call.
    int events() {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buf, sizeof buf);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                ++n;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return n;
    }

  private:
    int fd_;
    int watch_ = -1;
};

QLabel* shown_tip_label() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible()) return qobject_cast<QLabel*>(w);
    }
    return nullptr;
}

// What a rich text shows when drawn, as text (without the invisible places to wrap).
QString drawn_text(const QString& rich) {
    QTextDocument document;
    document.setHtml(rich);
    return document.toPlainText().remove(QChar(0x200B));
}

// What a tip shows of `text`: all of it, or its start when it is longer than a tip holds.
QString tip_of(const QString& text) {
    return text.size() <= kPlainTipMaxChars ? text : text.left(kPlainTipMaxChars) + QChar(0x2026);
}

class PlainTextTest : public ::testing::Test {
  protected:
    PlainTextTest() {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(QString::fromStdString(picture));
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
    {
        QLabel rich(QStringLiteral("<img src='%1'>").arg(QString::fromStdString(picture)));
        rich.grab();
        ASSERT_GT(watch.events(), 0) << "the folder watch sees no read";
    }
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
