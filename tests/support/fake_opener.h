// A stand-in for the desktop's file opener (xdg-open) found first on the search path while it
// lives: a shell script of the test's that writes down the arguments it was given and then does
// what the test says (exit 3: no program for the file's kind; exit 4: the program could not be
// started; exit 0: handed over).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qf::test {

class FakeOpener {
  public:
    // `then`: the shell commands run after the arguments are written down.
    explicit FakeOpener(const std::string& then)
        : path_("PATH", dir_.path() + ":" +
                            (std::getenv("PATH") ? std::string(std::getenv("PATH")) : "/usr/bin:/bin")) {
        write_file(dir_.file("xdg-open"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                              dir_.file("arguments.tmp") + "'\nmv '" +
                                              dir_.file("arguments.tmp") + "' '" + dir_.file("arguments") +
                                              "'\n" + then + "\n");
        ::chmod(dir_.file("xdg-open").c_str(), 0755);
    }

    // The arguments of the last run, one a line; nothing when it never ran.
    std::optional<std::vector<std::string>> arguments() const {
        struct stat st {};
        if (::stat(dir_.file("arguments").c_str(), &st) != 0) return std::nullopt;
        std::vector<std::string> lines;
        const std::string text = read_file(dir_.file("arguments"));
        for (size_t start = 0, lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
            lines.push_back(text.substr(start, lf - start));
        return lines;
    }

    // A file in the opener's own folder (for a script that waits for one).
    std::string file(const std::string& name) const { return dir_.file(name); }

  private:
    TempDir dir_;
    ScopedEnv path_;
};

}  // namespace qf::test
