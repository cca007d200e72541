// Collects what a test's Main writes through write_log: the plain debug log in a private folder.
#pragma once

#include <string>
#include <vector>

#include "core/program_state.h"
#include "support/temp_dir.h"

namespace qf::test {

class LogCapture {
  public:
    LogCapture() = default;
    explicit LogCapture(Main& m) { attach(m); }

    // Points m's log at this capture (one capture can serve many Mains in turn).
    void attach(Main& m) const {
        m.settings.debug_log = 1;
        m.settings.debug_log_scrambled = 0;
        m.schedule.trace_enabled = false;
        m.info.debug_log_path = path();
    }
    std::string path() const { return dir_.file("log.txt"); }

    // The lines written since the last clear(), without their CR LF.
    std::vector<std::string> lines() const {
        const std::string s = read_file(path());
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t pos; (pos = s.find("\r\n", start)) != std::string::npos; start = pos + 2)
            out.push_back(s.substr(start, pos - start));
        return out;
    }
    void clear() const { write_file(path(), ""); }

  private:
    TempDir dir_;
};

}  // namespace qf::test
