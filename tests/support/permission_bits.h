// Files as their permission bits say, also for a test that runs as root: while an ObeyPermissionBits
// lives, the calling thread goes without the capabilities that let root read and write any file,
// so a file made unreadable (mode 0) cannot be read by it. Nothing changes for a test that does not
// run as root, whose files obey their bits anyway.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qf::test {

class ObeyPermissionBits {
  public:
    ObeyPermissionBits() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        held_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~ObeyPermissionBits() {
        if (held_) ::syscall(SYS_capset, &header_, saved_);
    }
    ObeyPermissionBits(const ObeyPermissionBits&) = delete;
    ObeyPermissionBits& operator=(const ObeyPermissionBits&) = delete;

  private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool held_ = false;
};

}  // namespace qf::test
