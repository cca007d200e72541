// Showing a file as a private text copy, and reading files that might not be files at all.
#include "platform/text_copy_viewer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Another run of the program in a process of its own (another desktop session of the same user):
// it holds the lock of its copy folder as a run does, until it ends. The child makes only system
// calls between fork and its end.
class OtherRun {
  public:
    explicit OtherRun(const std::string& folder) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(end_) != 0) return;
        const char* path = folder.c_str();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(end_[1]);
            const int fd = ::open(path, O_RDONLY | O_DIRECTORY);
            char byte = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
            [[maybe_unused]] const ssize_t n = ::write(ready[1], &byte, 1);
            [[maybe_unused]] const ssize_t m = ::read(end_[0], &byte, 1);  // until told to end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(end_[0]);
        char byte = 0;
        locked_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
        ::close(ready[0]);
    }
    ~OtherRun() { end(); }
    bool locked() const { return locked_; }
    // The run ends (as a killed one would: its folder stays).
    void end() {
        if (pid_ <= 0) return;
        ::close(end_[1]);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int end_[2] = {-1, -1};
    bool locked_ = false;
};

TEST(TextCopyViewer, CopiesGoAtTheEndOfTheRunAndThoseOfEndedRunsAtTheNextStart) {
    TempDir dir;
    namespace fs = std::filesystem;
    RecordingLauncher launcher;
    TextCopyViewer viewer(launcher, dir.path());
    const std::string original = dir.file("source.eml");
    write_file(original, "spam source");
    std::string error;
    ASSERT_TRUE(viewer.open_copy(original, "m1qf_uniq1", error)) << error;
    const std::string first = viewer.folder();
    ASSERT_TRUE(fs::exists(first + "/m1qf_uniq1.txt"));
    EXPECT_EQ(fs::path(first).parent_path(), fs::path(dir.path()));
    viewer.remove_copies();
    EXPECT_FALSE(fs::exists(first)) << "the end of the run takes the copies with it";
    EXPECT_EQ(viewer.folder(), "");
    ASSERT_TRUE(viewer.open_copy(original, "m1qf_uniq1", error)) << error;
    const std::string in_use = viewer.folder();
    EXPECT_NE(in_use, first);

    // What runs and others may have left beside it.
    const auto folder_with_file = [&](const std::string& name) {
        fs::create_directory(dir.file(name));
        write_file(dir.file(name + "/copy.txt"), "copy");
    };
    folder_with_file("quillfen-view-abc123");
    folder_with_file("quillfen-view-XyZ789");
    fs::create_symlink(original, dir.file("quillfen-view-XyZ789/link.txt"));
    folder_with_file("elsewhere");
    fs::create_directory_symlink(dir.file("elsewhere"), dir.file("quillfen-view-Link01"));
    folder_with_file("quillfen-view-toolong1");
    folder_with_file("other-view-abc123");
    write_file(dir.file("quillfen-view-file01"), "a file by that name");
    folder_with_file("quillfen-view-nested");
    fs::create_directory(dir.file("quillfen-view-nested/inner"));
    const bool can_give_away = ::geteuid() == 0;
    if (can_give_away) {
        folder_with_file("quillfen-view-theirs");
        ASSERT_EQ(::chown(dir.file("quillfen-view-theirs").c_str(), 65534, 65534), 0);
    }
    // Two other runs: one goes on, one has ended (killed: its folder stayed).
    folder_with_file("quillfen-view-alive1");
    folder_with_file("quillfen-view-ended1");
    OtherRun alive(dir.file("quillfen-view-alive1"));
    OtherRun ended(dir.file("quillfen-view-ended1"));
    ASSERT_TRUE(alive.locked());
    ASSERT_TRUE(ended.locked());
    ended.end();

    EXPECT_EQ(remove_stale_text_copies(dir.path()), 3u);
    EXPECT_FALSE(fs::exists(dir.file("quillfen-view-abc123")));
    EXPECT_FALSE(fs::exists(dir.file("quillfen-view-XyZ789")));
    EXPECT_FALSE(fs::exists(dir.file("quillfen-view-ended1"))) << "the folder of a run that has ended goes";
    EXPECT_TRUE(fs::exists(dir.file("quillfen-view-alive1/copy.txt"))) << "another run's folder stays";
    EXPECT_EQ(read_file(original), "spam source") << "a link inside is removed, never followed";
    EXPECT_TRUE(fs::exists(in_use + "/m1qf_uniq1.txt")) << "the copy shown now stays";
    EXPECT_TRUE(fs::is_symlink(dir.file("quillfen-view-Link01")));
    EXPECT_TRUE(fs::exists(dir.file("elsewhere/copy.txt"))) << "a link by our name is not followed";
    EXPECT_TRUE(fs::exists(dir.file("quillfen-view-toolong1/copy.txt")));
    EXPECT_TRUE(fs::exists(dir.file("other-view-abc123/copy.txt")));
    EXPECT_TRUE(fs::is_regular_file(dir.file("quillfen-view-file01")));
    EXPECT_TRUE(fs::exists(dir.file("quillfen-view-nested/inner"))) << "never descends into folders";
    if (can_give_away) {
        EXPECT_TRUE(fs::exists(dir.file("quillfen-view-theirs/copy.txt")));
    }

    // Once the other run has ended too, its folder goes at the next start; this run's never.
    alive.end();
    EXPECT_EQ(remove_stale_text_copies(dir.path()), 1u);
    EXPECT_FALSE(fs::exists(dir.file("quillfen-view-alive1")));
    EXPECT_TRUE(fs::exists(in_use + "/m1qf_uniq1.txt"));

    EXPECT_EQ(remove_stale_text_copies(dir.file("missing")), 0u);
}

TEST(TextCopyViewer, AFolderThatWentIsMadeAgain) {
    TempDir dir;
    namespace fs = std::filesystem;
    RecordingLauncher launcher;
    TextCopyViewer viewer(launcher, dir.path());
    const std::string original = dir.file("source.eml");
    write_file(original, "spam source");
    std::string error;
    ASSERT_TRUE(viewer.open_copy(original, "m1qf_uniq1", error)) << error;
    const std::string first = viewer.folder();

    // Removed by hand or by a cleaner of the temporary folder while the run goes on.
    fs::remove_all(first);
    ASSERT_TRUE(viewer.open_copy(original, "m1qf_uniq1", error)) << error;
    const std::string second = viewer.folder();
    EXPECT_EQ(read_file(second + "/m1qf_uniq1.txt"), "spam source");
    EXPECT_EQ(launcher.opened.back().toLocalFile().toStdString(), second + "/m1qf_uniq1.txt");
    struct stat st {};
    ASSERT_EQ(::stat(second.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Gone again, and something else made under its name since: that is not the run's to use or
    // to remove.
    fs::remove_all(second);
    fs::create_directory(second);
    write_file(second + "/theirs.txt", "not a copy");
    ASSERT_TRUE(viewer.open_copy(original, "m1qf_uniq2", error)) << error;
    const std::string third = viewer.folder();
    EXPECT_NE(third, second);
    EXPECT_TRUE(fs::exists(third + "/m1qf_uniq2.txt"));
    EXPECT_FALSE(fs::exists(second + "/m1qf_uniq2.txt"));
    viewer.remove_copies();
    EXPECT_FALSE(fs::exists(third));
    EXPECT_EQ(read_file(second + "/theirs.txt"), "not a copy");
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
