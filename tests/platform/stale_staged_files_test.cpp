// What an interrupted staged write leaves in a folder, and what the clean-up at start-up takes
// away: only the program's own temporary files, never a link, a folder or a name of another form.
#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/durable_file.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const QString& n :
         QDir(QString::fromStdString(folder))
             .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        names.push_back(n.toStdString());
    return names;
}

TEST(StaleStagedFilesTest, TheNameOfAStagedFileIsTheFormTheCleanUpLooksFor) {
    test::TempDir dir;
    {
        StagedFile staged(dir.path(), "Subject: x\r\n\r\nbody\r\n");
        ASSERT_TRUE(staged.ok()) << staged.error();
        const auto names = folder_entries(dir.path());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(is_staged_file_name(names[0])) << names[0];
    }

    struct Case {
        const char* name;
        bool staged;
    };
    const Case cases[] = {
        {".qf-a1B2c3.tmp", true},      {".qf-000000.tmp", true},
        {".qf-ZZZZZZ.tmp", true},      {".qf-a1B2c.tmp", false},  // five characters
        {".qf-a1B2c3d.tmp", false},                               // seven
        {".qf-a1-2c3.tmp", false},                                // not a letter or digit
        {".qf-a1 2c3.tmp", false},     {".qf-a1.2c3.tmp", false},
        {"qf-a1B2c3.tmp", false},  // no leading dot
        {"x.qf-a1B2c3.tmp", false},    {".QF-a1B2c3.tmp", false},
        {".qf-a1B2c3.TMP", false},     {".qf-a1B2c3.tmp~", false},
        {".qf-a1B2c3.tmp.eml", false}, {".qf-a1B2c3", false},
        {".qf-.tmp", false},           {"index2.txt.tmp-a1B2c3", false},  // the index's own temporary file
        {"abcdqf_uniq77.eml", false},  {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_staged_file_name(c.name), c.staged) << c.name;
}

TEST(StaleStagedFilesTest, RemovesOnlyRegularFilesOfTheStagedForm) {
    test::TempDir dir;
    test::TempDir outside;
    const std::string folder = dir.path();
    test::write_file(dir.file(".qf-a1B2c3.tmp"), "Subject: staged\r\n\r\nbody\r\n");
    test::write_file(dir.file(".qf-000000.tmp"), "");  // killed before the first byte
    const std::vector<std::string> kept_files = {".qf-a1B2c.tmp",     ".qf-a1B2c3d.tmp",    ".qf-a1-2c3.tmp",
                                                 "qf-a1B2c3.tmp",     ".qf-a1B2c3.tmp.eml", ".QF-a1B2c3.tmp",
                                                 "abcdqf_uniq77.eml", "index2.txt"};
    for (const std::string& name : kept_files) test::write_file(dir.file(name), "keep " + name);
    // A folder, a link to a file elsewhere, a link to a folder and a dangling link, each named like
    // a staged file.
    std::filesystem::create_directory(dir.file(".qf-Folder.tmp"));
    test::write_file(dir.file(".qf-Folder.tmp/inner.eml"), "inner");
    test::write_file(outside.file("target.eml"), "target");
    std::filesystem::create_directory(outside.file("sub"));
    test::write_file(outside.file("sub/.qf-b2C3d4.tmp"), "in the linked folder");
    std::filesystem::create_symlink(outside.file("target.eml"), dir.file(".qf-Link01.tmp"));
    std::filesystem::create_symlink(outside.file("sub"), dir.file(".qf-Link02.tmp"));
    std::filesystem::create_symlink(outside.file("missing"), dir.file(".qf-Link03.tmp"));

    std::vector<std::string> report;
    remove_stale_staged_files(folder, [&](const std::string& line) { report.push_back(line); });

    EXPECT_FALSE(std::filesystem::exists(dir.file(".qf-a1B2c3.tmp")));
    EXPECT_FALSE(std::filesystem::exists(dir.file(".qf-000000.tmp")));
    std::sort(report.begin(), report.end());
    EXPECT_EQ(report, (std::vector<std::string>{
                          "Removed a temporary file left by an interrupted write: .qf-000000.tmp",
                          "Removed a temporary file left by an interrupted write: .qf-a1B2c3.tmp"}));
    for (const std::string& name : kept_files)
        EXPECT_EQ(test::read_file(dir.file(name)), "keep " + name) << name;
    EXPECT_EQ(test::read_file(dir.file(".qf-Folder.tmp/inner.eml")), "inner");
    for (const char* link : {".qf-Link01.tmp", ".qf-Link02.tmp", ".qf-Link03.tmp"})
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(link))) << link;
    EXPECT_EQ(test::read_file(outside.file("target.eml")), "target");
    EXPECT_EQ(test::read_file(outside.file("sub/.qf-b2C3d4.tmp")), "in the linked folder");
}

// A file staged to be flushed later is written and named like any other; flushing a batch tells
// for each file whether it is on disk, and a missing file or folder fails without harming the rest.
TEST(StaleStagedFilesTest, FilesStagedForALaterFlushAreFlushedInOneGo) {
    test::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        StagedFile staged(dir.path(), "message " + std::to_string(i), StagedFile::Flush::later);
        ASSERT_TRUE(staged.ok()) << staged.error();
        paths.push_back(dir.path() + "/m" + std::to_string(i) + ".eml");
        ASSERT_EQ(staged.commit(paths.back(), false), StagedFile::Commit::done) << staged.error();
    }
    paths.insert(paths.begin() + 1, dir.path() + "/missing.eml");
    const std::vector<std::string> errors = flush_files_to_disk(paths, dir.path());
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0], "");
    EXPECT_NE(errors[1].find("cannot open"), std::string::npos) << errors[1];
    EXPECT_EQ(errors[2], "");
    EXPECT_EQ(errors[3], "");

    const std::vector<std::string> no_folder = flush_files_to_disk({paths[0]}, dir.path() + "/gone");
    EXPECT_NE(no_folder[0].find("cannot flush the folder"), std::string::npos) << no_folder[0];
}

}  // namespace
}  // namespace qf
