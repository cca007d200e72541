// Stand-ins for the process runner and the desktop launcher: they record what they were asked
// and run or open nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/desktop_launcher.h"
#include "platform/process_runner.h"

namespace qf::test {

// Finds the programs it is told about; a run writes `output` (when set) into the request's
// output file, as the real program's standard output would be.
class FakeProcessRunner final : public ProcessRunner {
  public:
    std::string find_executable(const std::string& name) override {
        found_names.push_back(name);
        return name == program_name ? program_path : std::string();
    }
    ProcessResult run(const ProcessRequest& request) override {
        requests.push_back(request);
        if (write_output && !request.stdout_file.empty()) write_output(request.stdout_file);
        return result;
    }

    std::string program_name = "journalctl";
    std::string program_path = "/usr/bin/journalctl";
    std::function<void(const std::string& path)> write_output;
    ProcessResult result{true, false, 0};
    std::vector<std::string> found_names;
    std::vector<ProcessRequest> requests;
};

class RecordingLauncher final : public DesktopLauncher {
  public:
    bool open_url(const QUrl& url) override {
        opened.push_back(url);
        return accept;
    }
    bool accept = true;
    std::vector<QUrl> opened;
};

}  // namespace qf::test
