// The private home a real-program test starts the program in, so that nothing of the user's own
// settings, data or session is read or written.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace qf::test {

// The variables that put the program into the private home `home`: its own HOME, settings, data
// (where it registers its link handler at every start, and keeps its folder unless told otherwise),
// runtime folder and desktop.
inline std::vector<std::pair<std::string, std::string>> private_home_variables(const TempDir& home) {
    return {{"HOME", home.path()},
            {"XDG_CONFIG_HOME", home.file(".config")},
            {"XDG_DATA_HOME", home.file(".local/share")},
            {"XDG_RUNTIME_DIR", home.file("run")},
            {"XDG_DESKTOP_DIR", home.file("Desktop")}};
}

// Makes the private home's runtime folder (owner-only, as a session's is) and its settings folder,
// and returns the settings file's path.
inline std::string make_private_home(const TempDir& home) {
    std::filesystem::create_directories(home.file("run"));
    std::filesystem::permissions(home.file("run"), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home.file(".config/quillfen"));
    return home.file(".config/quillfen/settings.ini");
}

// The system's environment with the private home's variables in it.
inline QProcessEnvironment private_home_environment(const TempDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : private_home_variables(home))
        env.insert(QString::fromStdString(name), QString::fromStdString(value));
    return env;
}

// The private home's environment for the program with no desktop: offscreen windows, no session
// bus, and the web addresses the program's own.
inline QProcessEnvironment offscreen_program_environment(const TempDir& home) {
    QProcessEnvironment env = private_home_environment(home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("QUILLFEN_WEB_BASE");
    return env;
}

// The program, started with `env`, its output and errors on one channel; the caller waits for the
// start.
enum class PermissionBits { overridden_by_root, obeyed };

// Starts the program in `env`. With PermissionBits::obeyed a test that runs as root starts it
// without root's override of file permission bits (through setpriv, which then execs it, so the
// process is the program's), so that a file of mode 0 cannot be read by it.
inline std::unique_ptr<QProcess> start_program(const QProcessEnvironment& env, const QStringList& args = {},
                                               PermissionBits bits = PermissionBits::overridden_by_root) {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    if (bits == PermissionBits::obeyed && ::geteuid() == 0)
        p->start("setpriv", QStringList{"--bounding-set=-dac_override,-dac_read_search", "--", QF_PROGRAM_PATH} + args);
    else
        p->start(QF_PROGRAM_PATH, args);
    return p;
}

}  // namespace qf::test
