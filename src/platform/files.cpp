#include "platform/files.h"

#include <sys/stat.h>

namespace qf {

bool FileExists(const std::string& FullPathAndFile) noexcept {
    struct stat st {};
    if (FullPathAndFile.empty() || ::stat(FullPathAndFile.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_size > 0;
}

bool PathExists(const std::string& pName) noexcept {
    struct stat st {};
    return !pName.empty() && ::stat(pName.c_str(), &st) == 0;
}

}  // namespace qf
