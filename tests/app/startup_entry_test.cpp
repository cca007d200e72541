/*
 * Tests that CreateProgManGroup makes the autostart folder under XDG_CONFIG_HOME,
 * CreateProgManItem writes quillfen.desktop with the program as Exec and the title as Name, and
 * DeleteProgManItem removes that entry. Success writes nothing to the debug log; failures are
 * logged without being raised.
 */
#include "app/startup_entry.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include "core/program_state.h"
#include "platform/files.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// Points XDG_CONFIG_HOME at a private folder for one test.
class ConfigHome {
  public:
    explicit ConfigHome(const std::string& path)
        : had_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")), saved_(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(path));
    }
    // Puts back the earlier value, or unsets the variable if it was unset, so later tests see the
    // environment as it was.
    ~ConfigHome() { had_ ? qputenv("XDG_CONFIG_HOME", saved_) : qunsetenv("XDG_CONFIG_HOME"); }

  private:
    bool had_;
    QByteArray saved_;
};

class StartupEntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log is switched on, so a missing log.txt in the first test shows that nothing was
        // logged.
        m.settings.debug_log = 1;
        m.info.debug_log_path = dir.file("log.txt");
    }
    std::string entry() const { return dir.file("config/autostart/quillfen.desktop"); }
    test::TempDir dir;
    test::TestMain t;
    Main& m = t.m;
};

TEST_F(StartupEntryTest, FirstStartCallsMakeTheLogonEntryAndRemovalTakesItAway) {
    ConfigHome home(dir.file("config"));
    // The space and comma in this path check that Exec holds it in double quotes.
    const std::string program = dir.file("Program Files, mine/quillfen");

    CreateProgManGroup(m, "Startup", "c:\\windows");
    EXPECT_TRUE(PathExists(dir.file("config/autostart")));
    CreateProgManItem(m, program, "Quillfen");
    const std::string text = test::read_file(entry());
    EXPECT_NE(text.find("\nExec=\"" + program + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=Quillfen\n"), std::string::npos);

    DeleteProgManItem(m, "Quillfen");
    EXPECT_FALSE(PathExists(entry()));
    EXPECT_FALSE(PathExists(dir.file("log.txt"))) << "success is not logged";
}

TEST_F(StartupEntryTest, FailuresAreSilentButLogged) {
    // A plain file where the configuration folder belongs makes both creations fail.
    test::write_file(dir.file("config"), "a file where the configuration folder should be");
    ConfigHome home(dir.file("config"));

    CreateProgManGroup(m, "Startup", "c:\\windows");
    CreateProgManItem(m, "/usr/bin/quillfen", "Quillfen");
    const std::string log = test::read_file(dir.file("log.txt"));
    EXPECT_NE(log.find("Startup group not created: "), std::string::npos) << log;
    EXPECT_NE(log.find("Startup item not created: "), std::string::npos) << log;
}

}  // namespace
}  // namespace qf
