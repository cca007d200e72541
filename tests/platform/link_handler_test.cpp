#include "platform/link_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace qf {
namespace {

using test::read_file;
using test::write_file;

TEST(LinkHandlerTest, TheDefaultIsSetAndEveryOtherLineKept) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    const std::string ours = "x-scheme-handler/quillfen=quillfen-link.desktop\n";
    const Case cases[] = {
        {"no file yet", "", "[Default Applications]\n" + ours},
        {"only other groups", "[Added Associations]\ntext/plain=gedit.desktop;\n",
         "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" + ours},
        {"a group of defaults, then another group",
         "[Default Applications]\ntext/html=firefox.desktop\n\n[Added "
         "Associations]\nx-scheme-handler/quillfen=other.desktop;\n",
         "[Default Applications]\ntext/html=firefox.desktop\n" + ours +
             "\n[Added Associations]\nx-scheme-handler/quillfen=other.desktop;\n"},
        {"another program was the default",
         "[Default Applications]\nx-scheme-handler/quillfen=old.desktop;\ntext/html=firefox.desktop\n",
         "[Default Applications]\n" + ours + "text/html=firefox.desktop\n"},
        {"the type twice: one line stays",
         "[Default "
         "Applications]\nx-scheme-handler/quillfen=a.desktop\nimage/png=eog.desktop\nx-scheme-handler/"
         "quillfen=b.desktop\n",
         "[Default Applications]\n" + ours + "image/png=eog.desktop\n"},
        {"a similar type is another type", "[Default Applications]\nx-scheme-handler/quillfen2=x.desktop\n",
         "[Default Applications]\nx-scheme-handler/quillfen2=x.desktop\n" + ours},
        {"comments and a last line without its line end",
         "# written by hand\n[Default Applications]\ntext/html=firefox.desktop",
         "# written by hand\n[Default Applications]\ntext/html=firefox.desktop\n" + ours},
    };
    for (const Case& c : cases) {
        const std::string got = mimeapps_with_default(c.before, kLinkSchemeType, kLinkHandlerFileName);
        EXPECT_EQ(got, c.after) << c.what;
        EXPECT_EQ(mimeapps_with_default(got, kLinkSchemeType, kLinkHandlerFileName), got)
            << c.what << ": a second registration changes nothing";
    }
}

TEST(LinkHandlerTest, TheEntryPassesTheLinkToTheProgramAtItsPath) {
    EXPECT_EQ(link_handler_exec_value("/opt/quillfen/bin/quillfen"), "/opt/quillfen/bin/quillfen %u");
    // A reserved character makes the path a quoted argument; a percent sign is never a field code.
    EXPECT_EQ(link_handler_exec_value("/home/a b/quillfen"), "\"/home/a b/quillfen\" %u");
    EXPECT_EQ(link_handler_exec_value("/home/100%/quillfen"), "\"/home/100%%/quillfen\" %u");
    EXPECT_EQ(link_handler_exec_value("relative/quillfen"), std::nullopt);

    const auto entry = link_handler_entry_text("/opt/quillfen/bin/quillfen");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("\nExec=/opt/quillfen/bin/quillfen %u\n"), std::string::npos);
    EXPECT_NE(entry->find("\nMimeType=x-scheme-handler/quillfen;\n"), std::string::npos);
    EXPECT_EQ(entry->rfind("[Desktop Entry]\n", 0), 0u);
}

TEST(LinkHandlerTest, RegisteringWritesBothFilesAndFollowsTheProgramWhenItMoves) {
    test::TempDir home;
    const LinkHandlerDirs dirs{home.file("data/applications"), home.file("config")};
    std::filesystem::create_directories(dirs.config_dir);
    const std::string list = dirs.config_dir + "/mimeapps.list";
    const std::string entry = dirs.applications_dir + "/quillfen-link.desktop";
    write_file(list, "[Default Applications]\ntext/html=firefox.desktop\n");
    ::chmod(list.c_str(), 0600);

    std::string error;
    ASSERT_TRUE(register_link_handler(dirs, "/opt/quillfen/quillfen", &error)) << error;
    EXPECT_EQ(read_file(list),
              "[Default "
              "Applications]\ntext/html=firefox.desktop\nx-scheme-handler/quillfen=quillfen-link.desktop\n");
    EXPECT_NE(read_file(entry).find("Exec=/opt/quillfen/quillfen %u\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's file keeps its permissions";

    // The next start finds everything in place and writes nothing.
    const auto inode = [](const std::string& p) {
        struct stat s {};
        ::stat(p.c_str(), &s);
        return s.st_ino;
    };
    const auto list_inode = inode(list);
    const auto entry_inode = inode(entry);
    ASSERT_TRUE(register_link_handler(dirs, "/opt/quillfen/quillfen", &error)) << error;
    EXPECT_EQ(inode(list), list_inode);
    EXPECT_EQ(inode(entry), entry_inode);

    // Moved: the entry names the new path; the list already names the entry.
    ASSERT_TRUE(register_link_handler(dirs, "/home/me/apps/quillfen", &error)) << error;
    EXPECT_NE(read_file(entry).find("Exec=/home/me/apps/quillfen %u\n"), std::string::npos);
    EXPECT_EQ(read_file(entry).find("/opt/quillfen"), std::string::npos);
    EXPECT_EQ(inode(list), list_inode);
}

TEST(LinkHandlerTest, AListThatCannotBeReadIsLeftAlone) {
    test::TempDir home;
    const LinkHandlerDirs dirs{home.file("data/applications"), home.file("config")};
    // A folder where the list belongs: nothing can be read, so nothing is replaced.
    std::filesystem::create_directories(dirs.config_dir + "/mimeapps.list");
    std::string error;
    EXPECT_FALSE(register_link_handler(dirs, "/opt/quillfen/quillfen", &error));
    EXPECT_NE(error.find("mimeapps.list"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_directory(dirs.config_dir + "/mimeapps.list"));

    EXPECT_FALSE(register_link_handler(LinkHandlerDirs{}, "/opt/quillfen/quillfen", &error));
}

}  // namespace
}  // namespace qf
