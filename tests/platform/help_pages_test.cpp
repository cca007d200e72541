#include "platform/help_pages.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace qf {
namespace {

TEST(HelpPagesTest, ThePagesAreFoundBesideTheProgramOrUnderItsPrefix) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.file("build/help"));
    EXPECT_EQ(help_pages_folder(dir.file("build")), dir.file("build/help"));

    std::filesystem::create_directories(dir.file("usr/bin"));
    std::filesystem::create_directories(dir.file("usr/share/quillfen/help"));
    // From usr/bin the prefix is usr, the parent of the bin folder.
    EXPECT_EQ(help_pages_folder(dir.file("usr/bin")), dir.file("usr/share/quillfen/help"));

    std::filesystem::create_directories(dir.file("bare"));
    EXPECT_EQ(help_pages_folder(dir.file("bare")), "");
    EXPECT_EQ(help_pages_folder(""), "");
}

// Query and fragment are dropped before the lookup. A path with no leading slash, with a trailing
// newline, naming a dot-file or climbing out through .. gives an empty answer.
TEST(HelpPagesTest, APathOpensTheSitesPageOrTheShippedOneOrNothing) {
    test::TempDir dir;
    const std::string help = dir.file("help");
    std::filesystem::create_directories(help + "/qf17");
    test::write_file(help + "/qf17/help.html", "<html></html>");
    test::write_file(help + "/account.html", "<html></html>");
    test::write_file(help + "/empty.html", "");
    test::write_file(dir.file("secret.html"), "<html></html>");

    struct Case {
        const char* path;
        std::string file;
    };
    const Case cases[] = {
        {"/qf17/help.html", help + "/qf17/help.html"},
        {"/account.html?ic", help + "/account.html"},  // the query only told the site the way in
        {"/account.html#top", help + "/account.html"},
        {"/missing.html", ""},
        {"/empty.html", ""},  // an empty file is no page
        {"/../secret.html", ""},
        {"/qf17/../../secret.html", ""},
        {"/.hidden.html", ""},
        {"qf17/help.html", ""},
        {"/qf17/help.html\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(shipped_help_file(help, c.path), c.file) << c.path;
    EXPECT_EQ(shipped_help_file("", "/qf17/help.html"), "");

    // A real site: its address, shipped page or not. No site: the shipped file, else nothing.
    EXPECT_EQ(help_page_address("https://quillfen.test", help, "/csv.html"),
              "https://quillfen.test/csv.html");
    // An address under the reserved .invalid domain counts as no site, so the shipped file is
    // used, without its query.
    EXPECT_EQ(help_page_address("https://quillfen.invalid", help, "/account.html?ic"),
              "file://" + help + "/account.html");
    EXPECT_EQ(help_page_address("https://quillfen.invalid", help, "/csv.html"), "");
    EXPECT_EQ(help_page_address("", help, "/qf17/help.html"), "file://" + help + "/qf17/help.html");
}

}  // namespace
}  // namespace qf
