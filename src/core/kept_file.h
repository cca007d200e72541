// A file descriptor the program keeps open between writes (the crash trace's), closed when its
// holder ends. Descriptors are opened with O_CLOEXEC, so no program the process starts inherits
// them.
#pragma once

#include <string>

namespace qf {

class KeptFile {
  public:
    KeptFile() = default;
    ~KeptFile();
    // A copy starts without a descriptor and opens its own when it first writes, so no two
    // holders ever close the same descriptor.
    KeptFile(const KeptFile&) noexcept {}
    KeptFile& operator=(const KeptFile& other) noexcept;
    KeptFile(KeptFile&& other) noexcept;
    KeptFile& operator=(KeptFile&& other) noexcept;

    bool is_open() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }
    // The folder the file was opened in.
    const std::string& folder() const noexcept { return folder_; }

    // Takes over `fd`, opened in `folder`; a descriptor held before is closed.
    void reset(int fd, std::string folder) noexcept;
    void close() noexcept;

  private:
    int fd_ = -1;
    std::string folder_;
};

}  // namespace qf
