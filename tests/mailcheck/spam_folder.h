// A spam folder for one test, with the debug log (kept outside the folder) read back as lines.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qf::test {

class SpamFolderTest : public ::testing::Test {
  protected:
    SpamFolderTest() {
        spam = dir.file("spam");
        std::filesystem::create_directory(spam);
        m.settings.spam_bin = spam;
        m.settings.debug_log = 1;
        m.info.debug_log_path = dir.file("log.txt");
    }

    std::string spam_file(const std::string& name) const { return spam + "/" + name; }

    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        const std::string text = read_file(dir.file("log.txt"));
        size_t start = 0;
        for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
            lines.push_back(text.substr(start, pos - start));
        return lines;
    }

    bool logged(const std::string& line) const {
        const auto lines = log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    bool logged_starting(const std::string& prefix) const {
        const auto lines = log_lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with(prefix); });
    }

    // The files of the spam folder, sorted.
    std::vector<std::string> spam_files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(spam))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    TestMain t;
    Main& m = t.m;
    std::string spam;
};

// Makes writes past `bytes` fail (as on a full disk) for as long as it lives; works for root too.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lowered = old_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    sighandler_t old_handler_;
};

}  // namespace qf::test
