/*
 * Checks write_file_atomically. On success the new bytes, embedded NUL included, replace the old
 * ones with mode 0600 and no other file is left in the folder. On failure the call returns false,
 * fills the error text, and leaves whatever was at the path as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

TEST(WriteFileAtomicallyTest, ReplacesTheFileWithTheGivenModeAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const std::string path = dir.file("f.txt");
    test::write_file(path, "old and longer content");
    ::chmod(path.c_str(), 0644);
    // Nine bytes with a NUL in the middle, so a write that stopped at the first NUL would show up
    // as a shorter file.
    const std::string data("new\0bytes", 9);

    ASSERT_TRUE(write_file_atomically(path, data));

    EXPECT_EQ(test::read_file(path), data);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The call gives no mode, yet the file ends at 0600; the 0644 set just before is not carried
    // over to the new file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Hidden files are counted too, so a leftover temporary file would make this two.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(WriteFileAtomicallyTest, FailureKeepsTheOldFileAndSaysWhy) {
    test::TempDir dir;
    std::string error;
    // The parent folder does not exist, so the temporary file cannot be made, and the error text
    // says so.
    EXPECT_FALSE(write_file_atomically(dir.file("missing/f.txt"), "x", 0600, &error));
    EXPECT_NE(error.find("temporary"), std::string::npos) << error;

    // A folder in the way: the rename fails and the folder and its content stay as they were.
    const std::string blocked = dir.file("blocked");
    ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
    test::write_file(blocked + "/inside", "kept");
    EXPECT_FALSE(write_file_atomically(blocked, "x", 0600, &error));
    EXPECT_EQ(test::read_file(blocked + "/inside"), "kept");
    // The directory listing counts files only, so the blocking folder is not counted; zero means
    // the temporary file made for the failed rename was deleted.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden).size(), 0)
        << "the temporary file is removed";
    EXPECT_FALSE(write_file_atomically("", "x", 0600, &error));
}

}  // namespace
}  // namespace qf
