// Running outside programs. Always an argument list handed to the program directly: no shell
// ever sees a command line, so no text can turn into a command.
#pragma once

#include <string>
#include <vector>

namespace qf {

struct ProcessRequest {
    std::string program;  // absolute path of the program
    std::vector<std::string> arguments;
    std::string stdout_file;  // the program's output goes here (replaced); "" = discarded
    int timeout_ms = 30000;   // the program is killed when it runs longer
};

struct ProcessResult {
    bool started = false;
    bool timed_out = false;  // still running at the time-out; it was killed
    int exit_code = -1;      // valid when started and not timed out
};

class ProcessRunner {
  public:
    virtual ~ProcessRunner() = default;
    // Full path of the named program found on the search path, "" when there is none.
    virtual std::string find_executable(const std::string& name) = 0;
    // Runs the program and waits for it (without delivering events), at most `timeout_ms`.
    virtual ProcessResult run(const ProcessRequest& request) = 0;
};

// The real runner on QProcess. Input is the null device, errors are discarded.
class QtProcessRunner final : public ProcessRunner {
  public:
    std::string find_executable(const std::string& name) override;
    ProcessResult run(const ProcessRequest& request) override;
};

}  // namespace qf
