/*
 * Tests the writing and removal of the desktop autostart entry against folders inside a temporary
 * directory. Program paths of every awkward kind must come back from the written Exec line as one
 * unchanged argument, read with the decoder exec_arguments and passed by the external
 * desktop-file-validate. Paths that cannot be written leave no file, and writing the same path
 * again does not touch the file. Removal deletes the user's entry, or masks one found in a system
 * folder. The folders come from the XDG environment variables, and the file name comes from the
 * title.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QProcess>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using test::read_file;
using test::write_file;

// Reads an Exec value back the way a desktop does: the value's escapes first, then the field
// codes, then the quoting of each argument.
std::vector<std::string> exec_arguments(const std::string& value) {
    // First pass undoes the string escapes of the value, so "a\sb" becomes "a b". An unknown
    // escape stays as a backslash and its character, so the quoting pass still sees it.
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            switch (n) {
                case 's':
                    unescaped.push_back(' ');
                    break;
                case 'n':
                    unescaped.push_back('\n');
                    break;
                case 't':
                    unescaped.push_back('\t');
                    break;
                case 'r':
                    unescaped.push_back('\r');
                    break;
                case '\\':
                    unescaped.push_back('\\');
                    break;
                default:
                    unescaped.push_back('\\');
                    unescaped.push_back(n);
            }
        } else {
            unescaped.push_back(value[i]);
        }
    }
    // Second pass turns "%%" into one '%'. Any other '%', or one at the very end, is a field code
    // a desktop would expand, so the whole result becomes "<field code>", a marker that never
    // equals a path.
    std::string expanded;
    for (size_t i = 0; i < unescaped.size(); ++i) {
        if (unescaped[i] == '%') {
            if (i + 1 >= unescaped.size() || unescaped[i + 1] != '%') return {"<field code>"};
            ++i;
        }
        expanded.push_back(unescaped[i]);
    }
    // Third pass splits on plain spaces only. A double-quoted run becomes part of one argument,
    // and in_arg makes even an empty pair of quotes count as one. For example "\"/opt/q f/x\""
    // gives the single argument "/opt/q f/x".
    std::vector<std::string> args;
    std::string arg;
    bool in_arg = false;
    for (size_t i = 0; i < expanded.size(); ++i) {
        const char c = expanded[i];
        if (c == '"') {
            in_arg = true;
            for (++i; i < expanded.size() && expanded[i] != '"'; ++i) {
                // Inside quotes a backslash is dropped only before a double quote, a backquote,
                // '$' or another backslash; any other backslash is kept as written.
                if (expanded[i] == '\\' && i + 1 < expanded.size() &&
                    std::string_view("\"`$\\").find(expanded[i + 1]) != std::string_view::npos)
                    ++i;
                arg.push_back(expanded[i]);
            }
            // The loop ran off the end without a closing quote.
            if (i >= expanded.size()) return {"<open quote>"};
        } else if (c == ' ') {
            if (in_arg) args.push_back(arg);
            arg.clear();
            in_arg = false;
        } else {
            arg.push_back(c);
            in_arg = true;
        }
    }
    if (in_arg) args.push_back(arg);
    return args;
}

// Putting "\n" in front lets a key on the first line match too. pos counts in that longer string,
// so pos + prefix.size() - 1 is the value's start in entry: for "Exec=x\n", pos is 0 and from is
// 5, the 'x'. A last line with no '\n' is read to the end.
std::string value_of(const std::string& entry, const std::string& key) {
    const std::string prefix = "\n" + key + "=";
    const size_t pos = ("\n" + entry).find(prefix);
    if (pos == std::string::npos) return "<missing>";
    const size_t from = pos + prefix.size() - 1;
    return entry.substr(from, entry.find('\n', from) - from);
}

// desktop-file-validate's verdict: "" when the file is a valid desktop entry.
std::string validate(const std::string& path) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("desktop-file-validate", {QString::fromStdString(path)});
    // Waits up to 20 seconds. A tool that is missing or does not finish gives a message instead of
    // "", so the check fails and says why.
    if (!p.waitForFinished(20000)) return "desktop-file-validate did not run (install desktop-file-utils)";
    const std::string out = p.readAll().toStdString();
    // Passing needs exit code 0 and no "error" anywhere in the merged output; warnings alone pass.
    return p.exitCode() == 0 && out.find("error") == std::string::npos
               ? std::string()
               : out + " (exit " + std::to_string(p.exitCode()) + ")";
}

class AutostartTest : public ::testing::Test {
  protected:
    // Both the user folder and the one system folder lie inside the temporary directory, so the
    // real configuration is never read or changed.
    void SetUp() override {
        dirs.user_dir = dir.file("config/autostart");
        dirs.system_dirs = {dir.file("xdg/autostart")};
    }
    std::string entry_file() const { return dirs.user_dir + "/quillfen.desktop"; }
    test::TempDir dir;
    AutostartDirs dirs;
};

TEST_F(AutostartTest, ProgramPathsSurviveTheEntryWhateverTheyHold) {
    // Spaces, commas, both kinds of quotes, percent signs, shell characters, control characters
    // and non-ASCII UTF-8 letters.
    const std::string paths[] = {
        "/usr/bin/quillfen",
        "/opt/Quill Fen/bin/quillfen",
        "/home/u/a,b/quillfen",
        "/home/u/\"quoted\" 'single'/quillfen",
        "/home/u/100% sure/%f%%/quillfen",
        "/home/u/back\\slash/$HOME/`id`/quillfen",
        "/home/u/line\nbreak\tand\rreturn/quillfen",
        "/home/u/;&|<>*?#()~=[]/quillfen",
        "/home/u/Übergröße/quillfen",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(write_autostart_entry(dirs, "Quillfen", path, nullptr));
        const std::string entry = read_file(entry_file());
        EXPECT_EQ(exec_arguments(value_of(entry, "Exec")), std::vector<std::string>{path})
            << "one argument, the path itself; nothing more";
        // Seven newlines are the seven lines of the entry shown in the next test; a raw line break
        // from the path would add more.
        EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 7) << "no line is broken: " << entry;
        EXPECT_EQ(validate(entry_file()), "");
    }
}

TEST_F(AutostartTest, EntryIsAPlainApplicationEntryNamedQuillfen) {
    ASSERT_TRUE(write_autostart_entry(dirs, "Quillfen", "/opt/q f/quillfen", nullptr));
    // The path holds a space, so Exec has it in double quotes.
    EXPECT_EQ(read_file(entry_file()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Quillfen\n"
              "Comment=Spam filter for POP3 mailboxes\n"
              "Exec=\"/opt/q f/quillfen\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

TEST_F(AutostartTest, PathsThatCannotBeExpressedWriteNothing) {
    // Empty, relative, holding control bytes 0x01 or 0x7f, and not valid UTF-8: each must fail
    // with an error and create no file.
    const std::string bad[] = {"",
                               "quillfen",
                               "relative/quillfen",
                               std::string("/a\x01/q"),
                               "/a\x7f/q",
                               std::string("/bad\xff\xfe/q")};
    for (const auto& path : bad) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_FALSE(write_autostart_entry(dirs, "Quillfen", path, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(PathExists(entry_file()));
    }
}

TEST_F(AutostartTest, WritingTwiceLeavesOneUnchangedFileAndANewPathReplacesIt) {
    ASSERT_TRUE(write_autostart_entry(dirs, "Quillfen", "/usr/bin/quillfen", nullptr));
    struct stat first {};
    ASSERT_EQ(::stat(entry_file().c_str(), &first), 0);
    ASSERT_TRUE(write_autostart_entry(dirs, "Quillfen", "/usr/bin/quillfen", nullptr));
    struct stat second {};
    ASSERT_EQ(::stat(entry_file().c_str(), &second), 0);
    // The same inode shows the file was not replaced by a new one, as an atomic rewrite would do.
    EXPECT_EQ(first.st_ino, second.st_ino) << "an entry that is already right is not rewritten";

    ASSERT_TRUE(write_autostart_entry(dirs, "Quillfen", "/opt/new/quillfen", nullptr));
    EXPECT_EQ(value_of(read_file(entry_file()), "Exec"), "\"/opt/new/quillfen\"");
    EXPECT_EQ(QDir(QString::fromStdString(dirs.user_dir)).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file is left behind";
}

TEST_F(AutostartTest, RemovalDeletesTheEntryAndIsHarmlessWhenThereIsNone) {
    ASSERT_TRUE(write_autostart_entry(dirs, "Quillfen", "/usr/bin/quillfen", nullptr));
    ASSERT_TRUE(remove_autostart_entry(dirs, "Quillfen", nullptr));
    EXPECT_FALSE(PathExists(entry_file()));
    // A second removal finds no entry and still reports success.
    EXPECT_TRUE(remove_autostart_entry(dirs, "Quillfen", nullptr));
    EXPECT_FALSE(PathExists(entry_file()));
}

TEST_F(AutostartTest, RemovalMasksAnEntryInstalledForEveryUser) {
    // An entry for every user in a system folder cannot be deleted from here. Removal instead
    // writes a user entry of the same name with Hidden=true, and this must pass the validator as
    // well.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dirs.system_dirs[0])));
    write_file(dirs.system_dirs[0] + "/quillfen.desktop",
               "[Desktop Entry]\nType=Application\nName=Quillfen\nExec=quillfen\n");

    ASSERT_TRUE(remove_autostart_entry(dirs, "Quillfen", nullptr));

    const std::string mask = read_file(entry_file());
    EXPECT_EQ(value_of(mask, "Hidden"), "true");
    EXPECT_EQ(validate(entry_file()), "");
}

TEST_F(AutostartTest, FolderThatCannotBeMadeIsAnErrorNotACrash) {
    // A plain file named "config" blocks making config/autostart.
    write_file(dir.file("config"), "a file where the folder should be");
    std::string error;
    EXPECT_FALSE(ensure_autostart_dir(dirs, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(write_autostart_entry(dirs, "Quillfen", "/usr/bin/quillfen", &error));
    // With empty folders removal fails rather than acting on some default path.
    EXPECT_FALSE(remove_autostart_entry(AutostartDirs{}, "Quillfen", &error));
}

TEST(AutostartDirsTest, FollowTheBaseDirectoryRules) {
    // Both the values and whether each variable was set are saved, so the end can restore or unset
    // each one. The checks are EXPECTs, so that restoring runs even when one fails.
    const QByteArray saved_home = qgetenv("HOME"), saved_config = qgetenv("XDG_CONFIG_HOME"),
                     saved_dirs = qgetenv("XDG_CONFIG_DIRS");
    const bool had_config = qEnvironmentVariableIsSet("XDG_CONFIG_HOME"),
               had_dirs = qEnvironmentVariableIsSet("XDG_CONFIG_DIRS");

    qputenv("HOME", "/home/someone");
    qputenv("XDG_CONFIG_HOME", "/cfg");
    // The relative entry in the middle is dropped; only absolute folders get "/autostart" added.
    qputenv("XDG_CONFIG_DIRS", "/etc/a:relative:/etc/b");
    AutostartDirs d = AutostartDirs::from_environment();
    EXPECT_EQ(d.user_dir, "/cfg/autostart");
    EXPECT_EQ(d.system_dirs, (std::vector<std::string>{"/etc/a/autostart", "/etc/b/autostart"}));

    // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config, and with XDG_CONFIG_DIRS
    // unset the system folder is /etc/xdg/autostart.
    qputenv("XDG_CONFIG_HOME", "not/absolute");
    qunsetenv("XDG_CONFIG_DIRS");
    d = AutostartDirs::from_environment();
    EXPECT_EQ(d.user_dir, "/home/someone/.config/autostart");
    EXPECT_EQ(d.system_dirs, std::vector<std::string>{"/etc/xdg/autostart"});

    qputenv("HOME", saved_home);
    had_config ? qputenv("XDG_CONFIG_HOME", saved_config) : qunsetenv("XDG_CONFIG_HOME");
    had_dirs ? qputenv("XDG_CONFIG_DIRS", saved_dirs) : qunsetenv("XDG_CONFIG_DIRS");
}

TEST(AutostartNameTest, FileNameComesFromTheTitleAndStaysInTheFolder) {
    EXPECT_EQ(autostart_file_name("Quillfen"), "quillfen.desktop");
    // The title is lowercased, and '.' and '/' each become '-': "../" gives "---", then "x", "-",
    // "y". The name can therefore not lead out of the autostart folder.
    EXPECT_EQ(autostart_file_name("../x/Y"), "---x-y.desktop");
}

}  // namespace
}  // namespace qf
