// Every help and instruction page the program's windows open is shipped beside the built program,
// and the pages link only to pages that are there.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <set>
#include <string>

#include "app/main_frame.h"
#include "platform/help_pages.h"
#include "setup/account_config.h"
#include "setup/first_run_setup.h"
#include "setup/options_dialog.h"
#include "setup/sender_import.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// This is the help folder found beside the built program, whose path the build passes in as
// QF_PROGRAM_PATH. The assertion below treats an empty result as no folder.
std::string build_help_folder() {
    return help_pages_folder(QFileInfo(QStringLiteral(QF_PROGRAM_PATH)).absolutePath().toStdString());
}

TEST(HelpPagesShippedTest, EveryPageTheWindowsOpenIsThere) {
    const std::string folder = build_help_folder();
    ASSERT_FALSE(folder.empty()) << "no help folder beside " << QF_PROGRAM_PATH;
    for (const char* path :
         {kHelpPagePath, kHelpAccountsPage, kHelpOptionsPage, kHelpKnownPage, kHelpFilterPage,
          kAccountHelpPage, kPasswordPage, kInstructionsPage, kInstructionsBeforeExitPage, kImportHelpPage,
          kManualCheckPageImported, kManualCheckPageDetected}) {
        // Each page must be both found as a shipped file and given an address.
        EXPECT_NE(shipped_help_file(folder, path), "") << path;
        EXPECT_NE(help_page_address("https://quillfen.invalid", folder, path), "") << path;
    }
}

TEST(HelpPagesShippedTest, ThePagesLinkOnlyToPagesThatAreThere) {
    const std::string folder = build_help_folder();
    ASSERT_FALSE(folder.empty());
    const QDir root(QString::fromStdString(folder));
    // The capture stops at the closing quote or at '#', so a fragment is dropped and a link made
    // only of a fragment captures nothing.
    const QRegularExpression link(QStringLiteral("(?:href|src)=\"([^\"#]*)"));
    int pages = 0;
    // Only the top folder and its qf17 folder are scanned. Subfolders within them are not.
    for (const QString& name : {QStringLiteral("."), QStringLiteral("qf17")}) {
        const QDir dir(root.filePath(name));
        for (const QFileInfo& page : dir.entryInfoList({QStringLiteral("*.html")}, QDir::Files)) {
            ++pages;
            const std::string text = test::read_file(page.absoluteFilePath().toStdString());
            EXPECT_NE(text.find("<title>"), std::string::npos) << page.fileName().toStdString();
            auto it = link.globalMatch(QString::fromStdString(text));
            while (it.hasNext()) {
                const QString target = it.next().captured(1);
                if (target.isEmpty()) continue;
                // Each target is resolved against the folder of the page that links to it.
                EXPECT_TRUE(QFileInfo::exists(dir.filePath(target)))
                    << page.absoluteFilePath().toStdString() << " links to " << target.toStdString();
                // cleanPath removes ".." parts, so a link that climbs out of the help folder fails
                // this check even when the file exists.
                EXPECT_TRUE(QDir::cleanPath(dir.filePath(target)).startsWith(root.absolutePath()))
                    << target.toStdString() << " leaves the help folder";
            }
        }
    }
    // The lower bound keeps an empty or misplaced folder from passing with no pages checked.
    EXPECT_GE(pages, 10);
}

}  // namespace
}  // namespace qf
