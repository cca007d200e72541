/*
 * Checks registering the program as the handler for its link scheme. mimeapps_with_default edits
 * the text of a mimeapps list, and link_handler_exec_value and link_handler_entry_text build the
 * desktop entry. register_link_handler writes both files under the given folders. Registering
 * again must rewrite nothing that already matches. A moved program must only get its entry
 * rewritten. A list that cannot be read as a regular file must be refused with an error naming
 * mimeapps.list.
 */
#include "platform/link_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/atomic_file.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using test::read_file;
using test::write_file;

// mimeapps_with_default puts the scheme's line in place of the first line for that type in the
// Default Applications group and drops later ones. Without such a line it adds one at the group's
// end, before the blank line ahead of the next group. Without the group it appends one, after a
// blank line when other text comes first. A last line lacking its line end gets one first.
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
        // Running it again on its own output must return the text unchanged, so a repeated
        // registration leaves the file as it is.
        EXPECT_EQ(mimeapps_with_default(got, kLinkSchemeType, kLinkHandlerFileName), got)
            << c.what << ": a second registration changes nothing";
    }
}

TEST(LinkHandlerTest, TheEntryPassesTheLinkToTheProgramAtItsPath) {
    EXPECT_EQ(link_handler_exec_value("/opt/quillfen/bin/quillfen"), "/opt/quillfen/bin/quillfen %u");
    // A reserved character makes the path a quoted argument; a percent sign is never a field code.
    EXPECT_EQ(link_handler_exec_value("/home/a b/quillfen"), "\"/home/a b/quillfen\" %u");
    EXPECT_EQ(link_handler_exec_value("/home/100%/quillfen"), "\"/home/100%%/quillfen\" %u");
    // A relative path gives no value, so no entry can be built for it.
    EXPECT_EQ(link_handler_exec_value("relative/quillfen"), std::nullopt);

    // The entry begins with its Desktop Entry header and carries the Exec value and the scheme's
    // MimeType line.
    const auto entry = link_handler_entry_text("/opt/quillfen/bin/quillfen");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("\nExec=/opt/quillfen/bin/quillfen %u\n"), std::string::npos);
    EXPECT_NE(entry->find("\nMimeType=x-scheme-handler/quillfen;\n"), std::string::npos);
    EXPECT_EQ(entry->rfind("[Desktop Entry]\n", 0), 0u);
}

// register_link_handler writes the list in the config folder and the entry in the applications
// folder, which the test never creates. The list is made mode 0600 first, so the test can see that
// rewriting it keeps its permissions.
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
    // The list names the entry, not the program's path, so only the entry changes when the program
    // moves.
    EXPECT_EQ(inode(list), list_inode);
}

// Failure shows both in the false result and in an error text that names the list file.
TEST(LinkHandlerTest, AListThatCannotBeReadIsLeftAlone) {
    test::TempDir home;
    const LinkHandlerDirs dirs{home.file("data/applications"), home.file("config")};
    // A folder where the list belongs: nothing can be read, so nothing is replaced.
    std::filesystem::create_directories(dirs.config_dir + "/mimeapps.list");
    std::string error;
    EXPECT_FALSE(register_link_handler(dirs, "/opt/quillfen/quillfen", &error));
    EXPECT_NE(error.find("mimeapps.list"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_directory(dirs.config_dir + "/mimeapps.list"));

    // Default LinkHandlerDirs, with empty folder paths, also make registration fail.
    EXPECT_FALSE(register_link_handler(LinkHandlerDirs{}, "/opt/quillfen/quillfen", &error));
}

// A list kept elsewhere (with the user's other settings) and linked in stays linked: the file the
// link leads to is updated, in its own folder. A link that leads nowhere, or to anything but a
// regular file, is left as it is, and so is a pipe in the list's place, without waiting on it.
TEST(LinkHandlerTest, AListBehindALinkIsUpdatedWhereItLivesAndTheLinkKept) {
    struct Case {
        const char* name;
        // Makes the list's place in `config` (given the folder of the user's own copies), and
        // answers the file that should end up holding the entry, or "" when nothing may change.
        std::function<std::string(const std::string& config, const std::string& dotfiles)> make;
    };
    const std::string before = "[Default Applications]\ntext/html=firefox.desktop\n";
    const Case cases[] = {
        {"link to a file in another folder",
         [&](const std::string& config, const std::string& dotfiles) {
             write_file(dotfiles + "/mimeapps.list", before);
             std::filesystem::create_symlink(dotfiles + "/mimeapps.list", config + "/mimeapps.list");
             return dotfiles + "/mimeapps.list";
         }},
        {"relative link to a link to the file",
         [&](const std::string& config, const std::string& dotfiles) {
             write_file(dotfiles + "/mimeapps.real", before);
             std::filesystem::create_symlink("mimeapps.real", dotfiles + "/mimeapps.list");
             std::filesystem::create_symlink("../dotfiles/mimeapps.list", config + "/mimeapps.list");
             return dotfiles + "/mimeapps.real";
         }},
        {"link that leads nowhere",
         [&](const std::string& config, const std::string& dotfiles) {
             std::filesystem::create_symlink(dotfiles + "/gone.list", config + "/mimeapps.list");
             return std::string();
         }},
        {"link to a pipe",
         [&](const std::string& config, const std::string& dotfiles) {
             ::mkfifo((dotfiles + "/mimeapps.list").c_str(), 0600);
             std::filesystem::create_symlink(dotfiles + "/mimeapps.list", config + "/mimeapps.list");
             return std::string();
         }},
        {"pipe in the list's place",
         [&](const std::string& config, const std::string&) {
             ::mkfifo((config + "/mimeapps.list").c_str(), 0600);
             return std::string();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        // Each case gets its own home, so links and pipes made for one case cannot affect the
        // next.
        const LinkHandlerDirs dirs{home.file("data/applications"), home.file("config")};
        const std::string dotfiles = home.file("dotfiles");
        std::filesystem::create_directories(dirs.config_dir);
        std::filesystem::create_directories(dotfiles);
        const std::string target = c.make(dirs.config_dir, dotfiles);
        const std::string list = dirs.config_dir + "/mimeapps.list";
        // symlink_status does not follow links, so it records whether the list's own place is a
        // link, a pipe or a file.
        const auto link_before = std::filesystem::symlink_status(list).type();

        std::string error;
        // The result is true exactly when the case names a target to update.
        EXPECT_EQ(register_link_handler(dirs, "/opt/quillfen/quillfen", &error), !target.empty()) << error;
        EXPECT_EQ(std::filesystem::symlink_status(list).type(), link_before)
            << "the list's place is unchanged";
        if (target.empty()) {
            EXPECT_NE(error.find("mimeapps.list"), std::string::npos) << error;
            continue;
        }
        // Only the scheme's line is appended to the real file, after the defaults already there.
        EXPECT_EQ(read_file(target), before + "x-scheme-handler/quillfen=quillfen-link.desktop\n");
        // Reading through the link gives the same text, so the link still leads to the updated
        // file.
        EXPECT_EQ(read_file(list), read_file(target));
        // No temporary file was left beside the copy.
        const std::string temporary = std::filesystem::path(temporary_file_prefix(target)).filename();
        for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path(target).parent_path()))
            EXPECT_NE(f.path().filename().string().rfind(temporary, 0), 0u) << f.path();
    }
}

}  // namespace
}  // namespace qf
