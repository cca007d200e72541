#include "platform/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace qf {
namespace {

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A folder of the user's that others may write in is made owner-only; one they may only read or
// enter is left as the user set it; another user's folder is reported and never changed.
TEST(PrivateFolderTest, FoldersOthersCanWriteAreMadeOwnerOnly) {
    test::TempDir dir;
    const uid_t me = ::geteuid();
    using O = FolderCheck::Outcome;
    struct Case {
        mode_t mode;
        uid_t user;
        O outcome;
        mode_t after;
    };
    const Case cases[] = {
        {0777, me, O::made_private, 0700},    {0770, me, O::made_private, 0700},
        {0702, me, O::made_private, 0700},    {0755, me, O::owner_only, 0755},
        {0700, me, O::owner_only, 0700},      {0777, me + 1, O::other_owner, 0777},
        {0700, me + 1, O::other_owner, 0700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << " as " << std::dec << c.user);
        const std::string folder = dir.file("f");
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        const FolderCheck check = make_folder_private(folder, c.user);
        EXPECT_EQ(check.outcome, c.outcome) << check.error;
        EXPECT_EQ(check.old_mode, c.mode);
        EXPECT_EQ(mode_of(folder), c.after);
        std::filesystem::remove(folder);
    }
    EXPECT_EQ(make_folder_private(dir.file("missing"), me).outcome, O::missing);
    test::write_file(dir.file("file"), "x");
    EXPECT_EQ(make_folder_private(dir.file("file"), me).outcome, O::not_a_folder);
    // A link to a folder of the user's is the user's choice of place, and is followed.
    std::filesystem::create_directory(dir.file("real"));
    ASSERT_EQ(::chmod(dir.file("real").c_str(), 0777), 0);
    ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("linked").c_str()), 0);
    EXPECT_EQ(make_folder_private(dir.file("linked"), me).outcome, O::made_private);
    EXPECT_EQ(mode_of(dir.file("real")), 0700u);
    EXPECT_EQ(mode_text(0755), "0755");
}

// A private file others may read is made 0600; a link in its place is not followed (the target
// keeps its mode), and another user's file is left alone.
TEST(PrivateFolderTest, PrivateFilesOthersCanReadAreMadeOwnerOnly) {
    test::TempDir dir;
    const uid_t me = ::geteuid();
    using O = FileModeCheck::Outcome;
    const std::string file = dir.file("settings.ini");
    struct Case {
        mode_t mode;
        uid_t user;
        O outcome;
        mode_t after;
    };
    const Case cases[] = {
        {0644, me, O::made_private, 0600}, {0640, me, O::made_private, 0600},
        {0604, me, O::made_private, 0600}, {0600, me, O::owner_only, 0600},
        {0400, me, O::owner_only, 0400},   {0644, me + 1, O::not_changed, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode);
        test::write_file(file, "pop_password=secret\n");
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        const FileModeCheck check = make_file_private(file, c.user);
        EXPECT_EQ(check.outcome, c.outcome) << check.error;
        EXPECT_EQ(mode_of(file), c.after);
    }
    EXPECT_EQ(make_file_private(dir.file("none"), me).outcome, O::missing);
    const std::string target = dir.file("target");
    test::write_file(target, "x");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(target.c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(make_file_private(dir.file("link"), me).outcome, O::not_changed);
    EXPECT_EQ(mode_of(target), 0644u);
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    const std::vector<UnusableEntry> unusable =
        unusable_entries(dir.path(), {"link", "target", "none", "pipe"});
    ASSERT_EQ(unusable.size(), 2u);
    EXPECT_EQ(unusable[0].name, "link");
    EXPECT_TRUE(unusable[0].link);
    EXPECT_EQ(unusable[1].name, "pipe");
    EXPECT_FALSE(unusable[1].link);
}

// Whatever another user put under a name the program keeps is moved aside unopened, keeping what it
// holds, never over another entry; the user's own entries and names the program does not keep stay.
TEST(PrivateFolderTest, AnotherUsersEntriesAreMovedAsideWithWhatTheyHold) {
    test::TempDir dir;
    const uid_t me = ::geteuid();
    test::write_file(dir.file("log.txt"), "their log");
    test::write_file(dir.file("log.txt.other-owner"), "moved at an earlier start");
    ASSERT_EQ(::mkfifo(dir.file("index2.txt").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/etc/passwd", dir.file("report.txt").c_str()), 0);
    test::write_file(dir.file("notes.txt"), "not a name the program keeps");
    const auto wanted = [](std::string_view name) {
        return name == "log.txt" || name == "index2.txt" || name == "report.txt";
    };
    // Seen as another user, every entry under a wanted name is someone else's.
    std::vector<SetAside> moved = set_aside_foreign_entries(dir.path(), me + 1, wanted);
    std::sort(moved.begin(), moved.end(),
              [](const SetAside& a, const SetAside& b) { return a.name < b.name; });
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved[0].name, "index2.txt");
    EXPECT_EQ(moved[0].new_name, "index2.txt.other-owner");
    EXPECT_EQ(moved[1].name, "log.txt");
    EXPECT_EQ(moved[1].new_name, "log.txt.other-owner-2") << "an earlier one is not replaced";
    EXPECT_EQ(moved[1].owner, me);
    EXPECT_EQ(moved[2].new_name, "report.txt.other-owner");
    EXPECT_EQ(test::read_file(dir.file("log.txt.other-owner-2")), "their log");
    EXPECT_EQ(test::read_file(dir.file("log.txt.other-owner")), "moved at an earlier start");
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("index2.txt.other-owner")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("report.txt.other-owner")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("log.txt")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("notes.txt")));
    // The user's own entries stay where they are.
    test::write_file(dir.file("log.txt"), "mine");
    EXPECT_TRUE(set_aside_foreign_entries(dir.path(), me, wanted).empty());
    EXPECT_EQ(test::read_file(dir.file("log.txt")), "mine");
    if (me != 0) GTEST_SKIP() << "a file of another user needs root to be made; that case was left out";
    ASSERT_EQ(::chown(dir.file("log.txt").c_str(), 65534, 65534), 0);
    moved = set_aside_foreign_entries(dir.path(), me, wanted);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].owner, 65534u);
    EXPECT_EQ(moved[0].new_name, "log.txt.other-owner-3");
    EXPECT_EQ(test::read_file(dir.file("log.txt.other-owner-3")), "mine");
}

}  // namespace
}  // namespace qf
