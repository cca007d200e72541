#include "platform/bounded_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace qf {
namespace {

// Lines over the cap are left out or cut, the total stops the read at a whole line, and what fits
// is read byte for byte (CR LF, a last line without its end).
TEST(ReadLinesCappedTest, LongLinesAndLargeFilesCostNoMoreThanTheirCaps) {
    test::TempDir dir;
    const std::string path = dir.file("text");
    const std::string big(3 * 1024 * 1024, 'b');  // a few MB over a line cap of 10
    struct Case {
        const char* name;
        std::string text;
        LineCaps caps;
        std::string expected;
        size_t long_lines;
        bool over_total;
    };
    const Case cases[] = {
        {"fits", "one\r\ntwo\r\nlast", {10}, "one\r\ntwo\r\nlast", 0, false},
        {"empty", "", {10}, "", 0, false},
        {"exactly the cap", "0123456789\nx\n", {10}, "0123456789\nx\n", 0, false},
        {"long line left out", "a\n" + big + "\r\nb\n", {10}, "a\nb\n", 1, false},
        {"long line cut",
         "a\n" + big + "\r\nb\n",
         {10, static_cast<size_t>(-1), true},
         "a\nbbbbbbbbbb\nb\n",
         1,
         false},
        {"long last line", "a\n" + big, {10}, "a\n", 1, false},
        {"over the total", "aaaa\nbbbb\ncccc\n", {10, 12}, "aaaa\nbbbb\n", 0, true},
        {"total of whole lines", "aaaa\nbbbb\n", {10, 10}, "aaaa\nbbbb\n", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(path, c.text);
        std::string data = "stale";
        std::string error;
        CappedRead report;
        ASSERT_TRUE(read_lines_capped(path, c.caps, data, report, error)) << error;
        EXPECT_EQ(data, c.expected);
        EXPECT_EQ(report.long_lines, c.long_lines);
        EXPECT_EQ(report.over_total, c.over_total);
        EXPECT_EQ(report.whole(), c.long_lines == 0 && !c.over_total);
    }
    std::string data, error;
    CappedRead report;
    EXPECT_FALSE(read_lines_capped(dir.file("missing"), LineCaps{10}, data, report, error));
    EXPECT_FALSE(read_lines_capped(dir.path(), LineCaps{10}, data, report, error));
}

// What stands under a name decides whether the opener gives a descriptor: a pipe never holds it
// up, for reading or writing; in the program's folders a link is not followed and another user's
// file is not used (nor emptied), while elsewhere a link is the user's choice.
TEST(OpenFileTest, WhatStandsUnderTheNameDecides) {
    test::TempDir dir;
    const bool can_give_away = ::geteuid() == 0;
    using R = FileRefusal;
    const auto make = [&](const std::string& kind) {
        const std::string path = dir.file(kind);
        if (kind == "regular") test::write_file(path, "kept");
        if (kind == "pipe") {
            EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        if (kind == "folder") {
            EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
        }
        if (kind == "link") {
            test::write_file(dir.file("target"), "kept");
            EXPECT_EQ(::symlink(dir.file("target").c_str(), path.c_str()), 0);
        }
        if (kind == "other owner") {
            test::write_file(path, "kept");
            EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        return path;
    };
    struct Case {
        const char* kind;
        FilePlace place;
        R read;   // as it is read
        R write;  // as it is appended to (made when missing)
    };
    const FilePlace own = FilePlace::own_folder;
    const FilePlace anywhere = FilePlace::anywhere;
    const Case cases[] = {
        {"regular", own, R::none, R::none},
        {"regular", anywhere, R::none, R::none},
        {"missing", own, R::missing, R::none},
        {"pipe", own, R::not_regular, R::not_regular},
        {"pipe", anywhere, R::not_regular, R::not_regular},
        {"folder", own, R::not_regular, R::failed},
        {"link", own, R::link, R::link},
        {"link", anywhere, R::none, R::none},
        {"other owner", own, R::other_owner, R::other_owner},
        {"other owner", anywhere, R::none, R::none},
    };
    for (const Case& c : cases) {
        if (std::string(c.kind) == "other owner" && !can_give_away) continue;
        for (const bool writing : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.kind << (c.place == own ? " in an own folder" : " elsewhere")
                                            << (writing ? ", written" : ", read"));
            const std::string path = make(c.kind);
            std::string error;
            FileRefusal refusal = R::failed;
            const int fd =
                open_file(path, writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY, c.place, error, &refusal);
            const R expected = writing ? c.write : c.read;
            EXPECT_EQ(refusal, expected) << error;
            EXPECT_EQ(fd >= 0, expected == R::none) << error;
            if (fd >= 0) {
                EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "handed back blocking";
                EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
                ::close(fd);
            } else {
                EXPECT_FALSE(error.empty());
            }
            if (expected == R::other_owner || expected == R::link) {
                EXPECT_EQ(test::read_file(path), "kept") << "a refused file is never emptied";
            }
            std::filesystem::remove_all(path);
            std::filesystem::remove(dir.file("target"));
        }
    }
    if (!can_give_away)
        GTEST_SKIP() << "another user's file needs root to be made; those cases were left out";
}

// The readers by name refuse the same things, with words a log line can carry.
TEST(OpenFileTest, ReadersByNameSayWhyAFileIsNotRead) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    test::write_file(dir.file("target"), "text\n");
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    std::string data, error;
    CappedRead report;
    EXPECT_FALSE(read_regular_file(dir.file("pipe"), 100, data, error));
    EXPECT_EQ(error, "not a regular file");
    EXPECT_FALSE(read_lines_capped(dir.file("pipe"), LineCaps{10}, data, report, error));
    EXPECT_EQ(error, "not a regular file");
    EXPECT_FALSE(read_regular_file(dir.file("link"), 100, data, error, nullptr, FilePlace::own_folder));
    EXPECT_EQ(error, "it is a symbolic link, which is not read through");
    EXPECT_FALSE(
        read_lines_capped(dir.file("link"), LineCaps{10}, data, report, error, FilePlace::own_folder));
    EXPECT_EQ(error, "it is a symbolic link, which is not read through");
    // A file the user picked may be reached through a link.
    EXPECT_TRUE(read_regular_file(dir.file("link"), 100, data, error)) << error;
    EXPECT_EQ(data, "text\n");
}

}  // namespace
}  // namespace qf
