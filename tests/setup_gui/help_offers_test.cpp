// The help offers of the set-up windows, offscreen: a button for a page that does not exist is not
// shown, and the ready notice names the web site, links to the shipped help, or names no place.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <string>
#include <vector>

#include "setup/account_config.h"
#include "setup/gui/account_config_window.h"
#include "setup/gui/first_run_windows.h"
#include "setup/gui/password_prompt.h"

namespace qf {
namespace {

// With no help-page flags given yet, both help buttons start out shown.
TEST(HelpOffersTest, TheAccountDialogHidesTheButtonsOfMissingPages) {
    AccountConfigWindow window;
    const auto button = [&](const char* name) {
        return window.findChild<QPushButton*>(QString::fromLatin1(name));
    };
    ASSERT_NE(button("Help"), nullptr);
    ASSERT_NE(button("Command1"), nullptr);
    EXPECT_FALSE(button("Help")->isHidden());
    EXPECT_FALSE(button("Command1")->isHidden());

    // The first flag steers Help and the second steers Command1. A false flag hides its button,
    // and a true one shows it again, as the next call does for Help.
    window.offer_help_pages(false, true);
    EXPECT_TRUE(button("Help")->isHidden());
    EXPECT_FALSE(button("Command1")->isHidden());
    window.offer_help_pages(true, false);
    EXPECT_FALSE(button("Help")->isHidden());
    EXPECT_TRUE(button("Command1")->isHidden());
    // Busy and done again: the buttons come back enabled, not shown.
    window.set_busy(true);
    window.set_busy(false);
    EXPECT_TRUE(button("Command1")->isHidden());

    // The prompt's second argument decides whether the why-password button is shown. The caption
    // is the same either way.
    for (const bool offer : {true, false}) {
        PasswordPrompt prompt(nullptr, offer);
        auto* why = prompt.findChild<QPushButton*>(QStringLiteral("PW"));
        ASSERT_NE(why, nullptr);
        EXPECT_EQ(why->isHidden(), !offer);
        EXPECT_EQ(why->text().toStdString(), kWhyPasswordButton);
    }
}

TEST(HelpOffersTest, TheReadyNoticeSendsTheUserWhereHelpIs) {
    const auto line = [](const ReadyNotice& notice) {
        return notice.findChild<QLabel*>(QStringLiteral("Label8"));
    };
    {
        // When a web site is given, the line names it in plain text, so no markup is made from it.
        ReadyNotice notice("https://quillfen.test");
        ASSERT_NE(line(notice), nullptr);
        EXPECT_EQ(
            line(notice)->text().toStdString(),
            "Visit https://quillfen.test for help on optimizing Quillfen's performance.  Most users find "
            "that Quillfen can eliminate the vast majority of their spam!");
        EXPECT_EQ(line(notice)->textFormat(), Qt::PlainText);
    }
    {
        std::vector<std::string> opened;
        // With no site, but a help page URL and an open callback, the line becomes rich text with
        // a link. Activating the link named "help" passes the stored page URL to the callback, not
        // the link text.
        ReadyNotice notice("", nullptr, "file:///opt/quillfen/help/qf17/help.html",
                           [&](const std::string& url) { opened.push_back(url); });
        QLabel* label = line(notice);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::RichText);
        EXPECT_NE(label->text().indexOf(QStringLiteral(">Quillfen's help pages</a>")), -1);
        emit label->linkActivated(QStringLiteral("help"));
        EXPECT_EQ(opened, std::vector<std::string>{"file:///opt/quillfen/help/qf17/help.html"});
    }
    {
        // With neither a site nor a help page, only the closing sentence is left and no place is
        // named.
        ReadyNotice notice("");
        ASSERT_NE(line(notice), nullptr);
        EXPECT_EQ(line(notice)->text().toStdString(),
                  "Most users find that Quillfen can eliminate the vast majority of their spam!");
    }
}

}  // namespace
}  // namespace qf
