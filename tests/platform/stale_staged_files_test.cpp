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

}  // namespace
}  // namespace qf
