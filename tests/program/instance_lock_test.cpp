// A start whose instance lock cannot be taken, run in this process as the program runs: it starts
// no filter, says why in a box and in its log, and ends with a failure status. (A start beside a
// running instance, which hands over and ends with success, is the program process test's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <string>

#include "app/gui/program.h"
#include "platform/settings_store.h"
#include "support/installed_settings.h"
#include "support/modal_answerer.h"
#include "support/private_home.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

TEST(InstanceLockTest, AStartWhoseLockCannotBeTakenSaysWhyAndEndsWithAFailureStatus) {
    test::TempDir home;
    const std::string settings = test::make_private_home(home);
    // Where the lock's folder goes, something else is.
    test::write_file(home.file("run/quillfen"), "not a folder");
    std::filesystem::create_directories(home.file("spam"));
    {
        SettingsStore store(settings);
        ASSERT_EQ(test::save_installed_filter(store, home.file("spam"), {{"debug", "yes"}}), "");
    }
    std::deque<test::ScopedEnv> env;
    for (const auto& [name, value] : test::private_home_variables(home)) env.emplace_back(name, value);
    test::ScopedEnv env_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);

    test::ModalAnswerer boxes;
    const int status = run_program({});

    EXPECT_EQ(status, 1);
    const auto shown = boxes.texts("message");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Quillfen could not start"), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find(home.file("run/quillfen") + " is not a folder"), std::string::npos) << shown[0];
    const auto lines = test::split_crlf(test::read_file(home.file("spam/log.txt")));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Start-up ended: " + home.file("run/quillfen") + " is not a folder"),
              lines.end());
    EXPECT_EQ(test::read_file(home.file("run/quillfen")), "not a folder");
    EXPECT_FALSE(std::filesystem::exists(home.file("spam/qf.tmp")));
}

}  // namespace
}  // namespace qf
