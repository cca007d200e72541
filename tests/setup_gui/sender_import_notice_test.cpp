// The notice before a known-sender import: its texts, its link, its size, and OK lets the import
// go on.
#include "setup/gui/sender_import_notice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTextDocument>
#include <QTimer>

#include "platform/gui/screen_fit.h"
#include "setup/sender_import.h"
#include "support/modal_answerer.h"

namespace qf {
namespace {

TEST(SenderImportNotice, ShowsTheWarningsAndClosesOnOk) {
    test::ModalAnswerer answerer;
    answerer.answers = {"OK"};
    show_sender_import_notice(nullptr, [] {});
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].kind, "senderswarning");
    EXPECT_EQ(answerer.seen[0].title, kImportNoticeCaption);
    EXPECT_EQ(answerer.seen[0].text.rfind(std::string(kImportNoticeHeading) + "\n" + kImportNoticeAliases + "\n" +
                                              kImportNoticeNoFiltering + "\n",
                                          0),
              0u);
}

// The link reads as words, not as the page's path on the web site, and opens the help page; every
// text fits the notice, in the normal font and a large one.
TEST(SenderImportNotice, LinkReadsAsWordsAndEveryTextFits) {
    const QFont normal = QApplication::font();
    for (const double scale : {1.0, 1.6}) {
        QFont font = normal;
        font.setPointSizeF(normal.pointSizeF() * scale);
        QApplication::setFont(font);
        int opened = 0;
        bool checked = false;
        QTimer::singleShot(0, [&] {
            auto* notice = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(notice, nullptr);
            auto* link = notice->findChild<QLabel*>("link");
            ASSERT_NE(link, nullptr);
            QTextDocument shown;
            shown.setHtml(link->text());
            EXPECT_EQ(shown.toPlainText().toStdString(),
                      std::string(kImportNoticeLink) + "the help page.");
            EXPECT_FALSE(shown.toPlainText().contains(QString::fromUtf8(kImportHelpPage)));
            emit link->linkActivated(QStringLiteral("help"));
            EXPECT_LE(notice->width(), screen_room(notice).width());
            for (QLabel* l : notice->findChildren<QLabel*>()) {
                // Wrapped to the notice's width, and tall enough for every line.
                EXPECT_TRUE(notice->rect().contains(l->geometry())) << l->text().toStdString();
                EXPECT_GE(l->height(), l->heightForWidth(l->width())) << l->text().toStdString() << " x" << scale;
            }
            checked = true;
            notice->accept();
        });
        show_sender_import_notice(nullptr, [&opened] { ++opened; });
        EXPECT_TRUE(checked);
        EXPECT_EQ(opened, 1);
    }
    QApplication::setFont(normal);
}

}  // namespace
}  // namespace qf
