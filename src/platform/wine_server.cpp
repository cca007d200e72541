#include "platform/wine_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace qf {

namespace {

constexpr std::string_view kServerName = "wineserver";

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A small file of the process table, read whole (at most 4 KiB).
std::optional<std::string> read_small(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string out;
    std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t got = ::read(fd, buf.data(), buf.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buf.data(), static_cast<size_t>(got));
        if (out.size() >= buf.size()) break;
    }
    ::close(fd);
    return out;
}

std::string_view base_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name and state of a process from its "stat" line: "pid (name) S ...". The name may hold
// blanks and parentheses, so it ends at the last ")".
bool parse_stat(std::string_view stat, std::string& name, char& state) {
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    name = std::string(stat.substr(open + 1, close - open - 1));
    const size_t at = stat.find_first_not_of(' ', close + 1);
    if (at == std::string_view::npos) return false;
    state = stat[at];
    return true;
}

}  // namespace

std::optional<RunningWineServer> find_wine_server(const WineServerProbe& probe) {
    const uid_t uid = probe.uid == static_cast<uid_t>(-1) ? ::getuid() : probe.uid;
    DIR* dir = ::opendir(probe.proc_root.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<RunningWineServer> found;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view pid(e->d_name);
        if (!all_digits(pid)) continue;
        const std::string base = probe.proc_root + "/" + std::string(pid);
        struct stat st {};
        if (::stat(base.c_str(), &st) != 0 || st.st_uid != uid) continue;
        const std::optional<std::string> stat_line = read_small(base + "/stat");
        std::string name;
        char state = '?';
        if (!stat_line || !parse_stat(*stat_line, name, state)) continue;
        // An ended process that its parent has not collected yet runs no more.
        if (state == 'Z' || state == 'X' || state == 'x') continue;
        if (!name.starts_with(kServerName)) {
            // The short name may be another's (a server started through a link of another name):
            // the file it runs from tells.
            std::array<char, 4096> link{};
            const ssize_t n = ::readlink((base + "/exe").c_str(), link.data(), link.size() - 1);
            if (n <= 0) continue;
            std::string_view exe(link.data(), static_cast<size_t>(n));
            if (exe.ends_with(" (deleted)")) exe.remove_suffix(10);
            if (!base_name(exe).starts_with(kServerName)) continue;
            name = std::string(base_name(exe));
        }
        found = RunningWineServer{std::strtol(std::string(pid).c_str(), nullptr, 10), name};
        break;
    }
    ::closedir(dir);
    return found;
}

}  // namespace qf
