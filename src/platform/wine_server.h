// Whether Wine runs for this user: a wine server process of the user's own is alive. While it
// runs, Wine keeps the registry of its prefix in memory and writes user.reg back over the file
// from time to time and when it ends, so a change made to the file meanwhile is lost, or mixed
// with Wine's own writes. The registry is therefore changed only while no wine server of the user
// runs.
//
// A wine server stays a few seconds after the last Windows program of its prefix ended; the
// caller waits for that.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace qf {

// Where to look: the process table (the /proc of the system, or a copy a test made) and the user
// whose processes count.
struct WineServerProbe {
    std::string proc_root = "/proc";
    uid_t uid = static_cast<uid_t>(-1);  // -1: the user running the program
};

// A wine server that runs: its process id and the name it runs under.
struct RunningWineServer {
    long pid = 0;
    std::string name;
};

// The first running wine server of the user: a process whose name ("comm", or the file it runs
// from) begins with "wineserver", owned by the user and not ended (a zombie has ended). Nothing
// when none runs or the process table cannot be read.
std::optional<RunningWineServer> find_wine_server(const WineServerProbe& probe = {});

}  // namespace qf
