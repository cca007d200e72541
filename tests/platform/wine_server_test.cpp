// Finding a running wine server of the user: in a process table made by the test (names, states,
// the file a process runs from, other users' processes) and in the system's own, with a process
// named wineserver that the test starts and ends.
#include "platform/wine_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace qf {
namespace {

// One process of a table made by the test.
struct FakeProcess {
    std::string pid;
    std::string stat;  // the "stat" line
    std::string exe;   // where "exe" links to; "" for no link
};

void make_table(const std::string& root, const std::vector<FakeProcess>& processes) {
    std::filesystem::create_directories(root);
    for (const FakeProcess& p : processes) {
        const std::string dir = root + "/" + p.pid;
        std::filesystem::create_directories(dir);
        test::write_file(dir + "/stat", p.stat);
        if (!p.exe.empty()) std::filesystem::create_symlink(p.exe, dir + "/exe");
    }
}

TEST(WineServer, FoundByNameOrByTheFileItRunsFromWhileItRuns) {
    struct Case {
        const char* name;
        std::vector<FakeProcess> table;
        long pid;  // 0: none found
        std::string found_name;
    };
    const std::vector<Case> cases = {
        {"none", {{"1", "1 (systemd) S 0 1", ""}, {"77", "77 (bash) S 1 77", ""}}, 0, ""},
        {"the server",
         {{"1", "1 (systemd) S 0", ""}, {"4242", "4242 (wineserver) S 1 4242", ""}},
         4242,
         "wineserver"},
        {"the 64-bit server, sleeping", {{"900", "900 (wineserver64) S 1", ""}}, 900, "wineserver64"},
        {"a name with blanks and brackets first",
         {{"5", "5 (a (b) c) R 1", ""}, {"6", "6 (wineserver) R 1", ""}},
         6,
         "wineserver"},
        {"ended, not yet collected", {{"31", "31 (wineserver) Z 1", ""}}, 0, ""},
        {"another name, run from the server's file",
         {{"55", "55 (server) S 1", "/usr/lib/wine/wineserver64"}},
         55,
         "wineserver64"},
        {"its file replaced meanwhile",
         {{"56", "56 (x) S 1", "/opt/wine/bin/wineserver (deleted)"}},
         56,
         "wineserver"},
        {"a program of Wine, not the server",
         {{"60", "60 (winedevice.exe) S 1", "/usr/bin/wine-preloader"}},
         0,
         ""},
        {"not a process", {{"self", "1 (wineserver) S 1", ""}, {"12a", "12 (wineserver) S 1", ""}}, 0, ""},
        {"a stat line cut short", {{"70", "70 (wineserver", ""}}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string root = dir.file("proc");
        make_table(root, c.table);
        const std::optional<RunningWineServer> found = find_wine_server({root, ::getuid()});
        EXPECT_EQ(found.has_value(), c.pid != 0);
        if (found) {
            EXPECT_EQ(found->pid, c.pid);
            EXPECT_EQ(found->name, c.found_name);
        }
        // Another user's server is none of this user's business.
        EXPECT_FALSE(find_wine_server({root, ::getuid() + 1}).has_value());
    }
    EXPECT_FALSE(find_wine_server({"/nonexistent/proc", ::getuid()}).has_value());
}

// A copy of `sleep` named wineserver, started and ended by the test, seen in the system's own
// process table.
TEST(WineServer, ARealProcessNamedWineserver) {
    test::TempDir dir;
    const std::string server = dir.file("wineserver");
    std::filesystem::copy_file("/bin/sleep", server);
    ::chmod(server.c_str(), 0700);
    const std::optional<RunningWineServer> before = find_wine_server();
    ASSERT_FALSE(before.has_value()) << "a wine server runs on this machine: process " << before->pid;

    pid_t pid = 0;
    char arg0[] = "wineserver";
    char arg1[] = "600";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(::posix_spawn(&pid, server.c_str(), nullptr, nullptr, argv, environ), 0);
    // Until the child has started the program it still runs under the test's own name.
    std::optional<RunningWineServer> found;
    for (int i = 0; i < 10000 && !found; ++i) {
        found = find_wine_server();
        if (!found) ::usleep(1000);
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pid, pid);
    EXPECT_EQ(found->name, "wineserver");

    // Ended: a zombie until it is collected, and then gone; neither counts.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(find_wine_server().has_value()) << "an ended process counted as running";
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(find_wine_server().has_value());
}

}  // namespace
}  // namespace qf
