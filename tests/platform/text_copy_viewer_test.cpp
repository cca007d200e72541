// Showing a file as a private text copy, and reading files that might not be files at all.
#include "platform/text_copy_viewer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/bounded_read.h"
#include "support/temp_dir.h"

namespace qf::test {
namespace {

class RecordingLauncher final : public DesktopLauncher {
  public:
    bool open_url(const QUrl& url) override {
        opened.push_back(url);
        return accept;
    }
    std::vector<QUrl> opened;
    bool accept = true;
};

TEST(TextCopyViewer, HandsOutAPrivateCopyNeverTheFile) {
    TempDir dir;
    RecordingLauncher launcher;
    TextCopyViewer viewer(launcher);
    EXPECT_EQ(viewer.folder(), "");
    const std::string original = dir.file("a b'c\";d $(x).eml");
    write_file(original, "From: a@b\r\n\r\nbody\r\n");
    std::string error;
    ASSERT_TRUE(viewer.open_copy(original, "idqf_uniq1", error)) << error;
    ASSERT_EQ(launcher.opened.size(), 1u);
    const std::string copy = launcher.opened[0].toLocalFile().toStdString();
    EXPECT_EQ(copy, viewer.folder() + "/idqf_uniq1.txt");
    EXPECT_EQ(read_file(copy), "From: a@b\r\n\r\nbody\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(viewer.folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second look at a changed file replaces the copy; the original is never touched.
    write_file(original, "changed");
    ASSERT_TRUE(viewer.open_copy(original, "idqf_uniq1", error)) << error;
    EXPECT_EQ(read_file(copy), "changed");

    // Names that are not plain file names, files that are not there or not files, and a desktop
    // without a text program all fail with a reason.
    for (const std::string name : {"", ".", "..", "../x", "a/b"}) {
        error.clear();
        EXPECT_FALSE(viewer.open_copy(original, name, error)) << name;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(viewer.open_copy(dir.file("missing"), "m", error));
    EXPECT_FALSE(viewer.open_copy(dir.path(), "folder", error));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(viewer.open_copy(dir.file("fifo"), "fifo", error)) << "a pipe never holds the window up";
    launcher.accept = false;
    EXPECT_FALSE(viewer.open_copy(original, "refused", error));
    EXPECT_EQ(launcher.opened.size(), 3u);
}

TEST(BoundedRead, ReadsAtMostTheCapAndSaysWhenItCut) {
    TempDir dir;
    write_file(dir.file("f"), "0123456789");
    const struct {
        size_t cap;
        std::string data;
        bool cut;
    } cases[] = {
        {100, "0123456789", false}, {10, "0123456789", false}, {9, "012345678", true}, {0, "", true}};
    for (const auto& c : cases) {
        std::string data, error;
        bool cut = false;
        ASSERT_TRUE(read_regular_file(dir.file("f"), c.cap, data, error, &cut)) << error;
        EXPECT_EQ(data, c.data) << c.cap;
        EXPECT_EQ(cut, c.cut) << c.cap;
    }
    write_file(dir.file("empty"), "");
    std::string data = "old", error;
    EXPECT_TRUE(read_regular_file(dir.file("empty"), 10, data, error));
    EXPECT_EQ(data, "");
}

}  // namespace
}  // namespace qf::test
