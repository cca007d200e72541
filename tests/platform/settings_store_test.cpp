#include "platform/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/atomic_file.h"
#include "platform/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SettingsStoreTest : public ::testing::Test {
  protected:
    std::string path() const { return dir.file("quillfen/settings.ini"); }
    SettingsStore make() {
        return SettingsStore(path(), [this](const std::string& line) { problems.push_back(line); });
    }
    test::TempDir dir;
    std::vector<std::string> problems;
};

TEST_F(SettingsStoreTest, NamesCompareWithoutCaseAndValuesWithCase) {
    SettingsStore store = make();
    ASSERT_TRUE(store.save_setting("global", "Debug", "yes"));
    ASSERT_TRUE(store.save_setting("Global", "Purge", "Yes"));
    EXPECT_EQ(store.get_setting("Global", "debug", "0"), "yes");
    EXPECT_EQ(store.get_setting("GLOBAL", "PURGE", "0"), "Yes");
    EXPECT_NE(store.get_setting("Global", "purge", "0"), "yes");

    // Writing under another spelling changes the one value and keeps the first spelling.
    ASSERT_TRUE(store.save_setting("GLOBAL", "debug", "clean"));
    const SettingsData data = store.snapshot();
    ASSERT_EQ(data.sections().size(), 1u);
    EXPECT_EQ(data.sections()[0].name, "global");
    ASSERT_EQ(data.sections()[0].entries.size(), 2u);
    EXPECT_EQ(data.sections()[0].entries[0].key, "Debug");
    EXPECT_EQ(data.sections()[0].entries[0].value, "clean");
}

TEST_F(SettingsStoreTest, MissingKeysReadAsTheCallersDefault) {
    SettingsStore store = make();
    EXPECT_EQ(store.get_setting("Global", "dial_up", "0"), "0");
    EXPECT_EQ(store.get_setting("Global", "dial_up"), "");
    EXPECT_FALSE(fs::exists(path())) << "reading creates nothing";
    ASSERT_TRUE(store.save_setting("Global", "empty", ""));
    EXPECT_EQ(store.get_setting("Global", "empty", "0"), "") << "an empty value is not a missing one";
    EXPECT_TRUE(store.has_setting("global", "EMPTY"));
    EXPECT_FALSE(store.has_setting("Global", "dial_up"));
}

TEST_F(SettingsStoreTest, FolderAndFileAreOwnerOnly) {
    SettingsStore store = make();
    ASSERT_TRUE(store.save_setting("Global", "spam_bin", "/home/u/spam"));
    EXPECT_EQ(mode_of(dir.file("quillfen")), 0700u);
    EXPECT_EQ(mode_of(path()), 0600u);
    // Every write makes a new file; it stays private even after another program loosened it.
    ::chmod(path().c_str(), 0644);
    ASSERT_TRUE(store.save_setting("Global", "dial_up", "no"));
    EXPECT_EQ(mode_of(path()), 0600u);
}

TEST_F(SettingsStoreTest, AnyValueRoundTripsAndCreatesNoOtherKey) {
    const std::vector<std::string> values = {
        "",
        " leading",
        "trailing ",
        "  both  ",
        " ",
        "a=b=c",
        "[Global]",
        "; not a comment",
        "# nor this",
        "\"double\" and 'single' quotes",
        "Grüße, 日本語, emoji \xF0\x9F\x98\x80",
        "line one\r\nline two\rthree\nfour",
        "x\n[Global]\nspam_bin=/\n[KnownSenders]\n0=evil.example",
        "back\\slash\\",
        "\\x41 \\n \\\\ look like escapes",
        "tab\there",
        "nul\0byte"s,
        "del\x7f",
        "not utf-8 \xff\xfe\xc3",
        "\\",
        "=",
        "\r\n",
    };
    SettingsStore writer = make();
    ASSERT_TRUE(writer.save_setting("Global", "spam_bin", "/home/u/spam"));
    for (const std::string& value : values) {
        ASSERT_TRUE(writer.save_setting("Global", "value", value));
        SettingsStore reader = make();  // reads the file afresh
        EXPECT_EQ(reader.get_setting("Global", "value", "missing"), value);
        const SettingsData data = reader.snapshot();
        ASSERT_EQ(data.sections().size(), 1u) << value;
        EXPECT_EQ(data.sections()[0].entries.size(), 2u) << value;
        EXPECT_EQ(reader.get_setting("Global", "spam_bin"), "/home/u/spam") << value;
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
}

TEST_F(SettingsStoreTest, NamesTheFileCannotHoldAreRefused) {
    SettingsStore store = make();
    ASSERT_TRUE(store.save_setting("Global", "kept", "1"));
    const std::string before = test::read_file(path());
    for (const char* bad : {"", "a=b", "[x]", "x]", ";x", "#x", " x", "x ", "a\nb", "a\rb"}) {
        EXPECT_FALSE(store.save_setting("Global", bad, "v")) << bad;
        EXPECT_FALSE(store.save_setting(bad, "key", "v")) << bad;
        EXPECT_FALSE(store.last_error().empty());
    }
    EXPECT_EQ(test::read_file(path()), before);
}

TEST_F(SettingsStoreTest, DeletesOneKeyOrAWholeSection) {
    SettingsStore store = make();
    ASSERT_TRUE(store.update([](SettingsData& d) {
        d.set("Profile1", "mail_profile", "Work");
        d.set("Profile1", "pop_server", "pop.example");
        d.set("Profile2", "mail_profile", "Home");
    }));
    ASSERT_TRUE(store.delete_setting("profile1", "POP_SERVER"));
    EXPECT_EQ(store.get_setting("Profile1", "pop_server", "0"), "0");
    EXPECT_EQ(store.get_setting("Profile1", "mail_profile", "0"), "Work");
    ASSERT_TRUE(store.delete_setting("PROFILE1"));
    EXPECT_EQ(store.get_setting("Profile1", "mail_profile", "0"), "0");
    EXPECT_EQ(store.get_setting("Profile2", "mail_profile", "0"), "Home");
    EXPECT_TRUE(store.delete_setting("NoSuchSection")) << "deleting what is not there is no failure";
}

TEST_F(SettingsStoreTest, TwoStoreObjectsWritingInTurnLoseNothing) {
    SettingsStore a = make();
    SettingsStore b = make();
    for (int i = 0; i < 20; ++i) {
        // Each object's copy is stale when it writes: the write must start from the file.
        ASSERT_TRUE(a.save_setting("Global", "a" + std::to_string(i), std::to_string(i)));
        ASSERT_TRUE(b.save_setting("KnownSenders", std::to_string(i), "b" + std::to_string(i)));
    }
    for (SettingsStore* s : {&a, &b}) {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(s->get_setting("Global", "a" + std::to_string(i)), std::to_string(i));
            EXPECT_EQ(s->get_setting("KnownSenders", std::to_string(i)), "b" + std::to_string(i));
        }
    }
}

TEST_F(SettingsStoreTest, TwoProcessesWritingAtTheSameTimeLoseNothing) {
    constexpr int kEach = 60;
    {
        SettingsStore seed = make();
        ASSERT_TRUE(seed.save_setting("Global", "spam_bin", "/spam"));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SettingsStore store(path());
        int failures = 0;
        for (int i = 0; i < kEach; ++i)
            failures += store.save_setting("KnownSenders", std::to_string(i), "c") ? 0 : 1;
        ::_exit(failures);
    }
    SettingsStore store = make();
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(store.save_setting("Global", "p" + std::to_string(i), "p"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    SettingsStore check = make();
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(check.get_setting("KnownSenders", std::to_string(i)), "c") << i;
        EXPECT_EQ(check.get_setting("Global", "p" + std::to_string(i)), "p") << i;
    }
    EXPECT_EQ(check.get_setting("Global", "spam_bin"), "/spam");
    EXPECT_TRUE(problems.empty());
}

TEST_F(SettingsStoreTest, ACrashBetweenTemporaryFileAndRenameLeavesTheOldFile) {
    SettingsStore store = make();
    ASSERT_TRUE(store.save_setting("Global", "spam_bin", "/spam"));
    const std::string before = test::read_file(path());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SettingsStore dying(path());
        dying.set_before_replace_for_test([]() -> bool { ::_exit(7); });
        dying.save_setting("Global", "spam_bin", "/elsewhere");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 7);

    EXPECT_EQ(test::read_file(path()), before);
    const auto leftovers = files_in(dir.file("quillfen"));
    EXPECT_EQ(std::count_if(leftovers.begin(), leftovers.end(),
                            [](const std::string& n) { return n.rfind("settings.ini.tmp-", 0) == 0; }),
              1);
    EXPECT_EQ(store.get_setting("Global", "spam_bin"), "/spam");

    // The next write goes through and clears the dead writer's temporary file.
    ASSERT_TRUE(store.save_setting("Global", "dial_up", "no"));
    EXPECT_EQ(files_in(dir.file("quillfen")),
              (std::vector<std::string>{"settings.ini", "settings.ini.lock"}));
    EXPECT_EQ(SettingsStore(path()).get_setting("Global", "spam_bin"), "/spam");
    EXPECT_TRUE(problems.empty());
}

TEST_F(SettingsStoreTest, AFailedWriteLeavesTheOldFileAndTellsTheCaller) {
    SettingsStore store = make();
    ASSERT_TRUE(store.save_setting("Global", "spam_bin", "/spam"));
    const std::string before = test::read_file(path());
    store.set_before_replace_for_test([] { return false; });
    EXPECT_FALSE(store.save_setting("Global", "spam_bin", "/other"));
    EXPECT_FALSE(store.last_error().empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(test::read_file(path()), before);
    EXPECT_EQ(store.get_setting("Global", "spam_bin"), "/spam");
    EXPECT_EQ(files_in(dir.file("quillfen")),
              (std::vector<std::string>{"settings.ini", "settings.ini.lock"}));

    // A folder that cannot exist: its parent is a file.
    test::write_file(dir.file("plain"), "x");
    SettingsStore nowhere(dir.file("plain/quillfen/settings.ini"));
    EXPECT_FALSE(nowhere.save_setting("Global", "a", "b"));
    EXPECT_NE(nowhere.last_error().find("plain"), std::string::npos) << nowhere.last_error();
}

TEST_F(SettingsStoreTest, AnUnchangedWriteLeavesTheFileAlone) {
    SettingsStore store = make();
    ASSERT_TRUE(store.save_setting("Global", "maxed", "false"));
    struct stat before {};
    ::stat(path().c_str(), &before);
    ASSERT_TRUE(store.save_setting("global", "MAXED", "false"));
    struct stat after {};
    ::stat(path().c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(SettingsStoreTest, ReadsAFileReplacedByAnotherWriter) {
    SettingsStore reader = make();
    SettingsStore writer = make();
    ASSERT_TRUE(writer.save_setting("Global", "check_frequency", "30"));
    EXPECT_EQ(reader.get_setting("Global", "check_frequency"), "30");
    ASSERT_TRUE(writer.save_setting("Global", "check_frequency", "60"));
    EXPECT_EQ(reader.get_setting("Global", "check_frequency"), "60");
    ASSERT_TRUE(writer.delete_setting("Global"));
    EXPECT_EQ(reader.get_setting("Global", "check_frequency", "0"), "0");
}

// The generation tells a reader whether what the store reads changed: a write of its own, or the
// file replaced by another writer, even when the reader's own next write changes nothing.
TEST_F(SettingsStoreTest, TheGenerationMovesExactlyWhenTheSettingsChange) {
    SettingsStore reader = make();
    SettingsStore writer = make();
    uint64_t g = reader.generation();
    const auto moved = [&] {
        const uint64_t now = reader.generation();
        const bool changed = now != g;
        g = now;
        return changed;
    };
    EXPECT_FALSE(moved());
    reader.get_setting("Global", "x");
    EXPECT_FALSE(moved()) << "a read changes nothing";
    ASSERT_TRUE(reader.save_setting("Global", "x", "1"));
    EXPECT_TRUE(moved());
    ASSERT_TRUE(reader.save_setting("Global", "x", "1"));
    EXPECT_FALSE(moved()) << "an unchanged write";
    ASSERT_TRUE(writer.save_setting("KnownSenders", "0", "friend.test"));
    EXPECT_TRUE(moved()) << "another writer replaced the file";

    ASSERT_TRUE(writer.save_setting("KnownSenders", "1", "other.test"));
    ASSERT_TRUE(reader.save_setting("Global", "x", "1"));  // unchanged, but reads the new file
    EXPECT_TRUE(moved());
    EXPECT_EQ(reader.get_setting("KnownSenders", "1"), "other.test");
}

// A damaged file: what can be read is loaded, the file is kept as a copy once, the damage is
// reported once, and the next write leaves a valid file.
struct DamageCase {
    const char* name;
    std::string content;
    std::vector<std::pair<std::string, std::string>> readable;  // key in Global -> value
    std::vector<std::string> lost;                              // keys in Global that are not loaded
};

class DamagedFileTest : public SettingsStoreTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileTest, LoadsWhatCanBeReadKeepsACopyAndRepairsOnTheNextWrite) {
    const DamageCase& c = GetParam();
    ASSERT_TRUE(make_private_dirs(dir.file("quillfen"), nullptr));
    test::write_file(path(), c.content);

    SettingsStore store = make();
    for (const auto& [key, value] : c.readable)
        EXPECT_EQ(store.get_setting("Global", key, "0"), value) << key;
    for (const auto& key : c.lost) EXPECT_EQ(store.get_setting("Global", key, "0"), "0") << key;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("damaged"), std::string::npos) << problems[0];
    EXPECT_EQ(test::read_file(path() + ".damaged"), c.content);

    // Another reader of the same damaged file makes no second copy.
    SettingsStore other = make();
    EXPECT_EQ(other.snapshot().sections().empty(), c.readable.empty());
    EXPECT_FALSE(fs::exists(path() + ".damaged-1"));

    ASSERT_TRUE(store.save_setting("Global", "dial_up", "no"));
    SettingsDamage damage;
    const SettingsData rewritten = SettingsData::parse(test::read_file(path()), &damage);
    EXPECT_FALSE(damage.damaged()) << damage.describe();
    for (const auto& [key, value] : c.readable) EXPECT_EQ(rewritten.get("Global", key, "0"), value) << key;
    EXPECT_EQ(rewritten.get("Global", "dial_up"), "no");
    EXPECT_EQ(test::read_file(path() + ".damaged"), c.content);
    EXPECT_EQ(mode_of(path() + ".damaged"), 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    ::testing::Values(
        DamageCase{"CutInTheMiddleOfALine",
                   "; Quillfen settings\n\n[Global]\ncheck_frequency=60\nspam_bin=/home/u/sp",
                   {{"check_frequency", "60"}},
                   {"spam_bin"}},
        DamageCase{"CutAtALineEnd",
                   "; Quillfen settings\n\n[Global]\ncheck_frequency=60\n",
                   {{"check_frequency", "60"}},
                   {}},
        DamageCase{"BinaryGarbage",
                   "; Quillfen settings\n[Global]\nkeep_spam_for=12\n\x01\x02\x00\xff=\x10\n"
                   "\x89PNG\r\n\x1a\n[Global]\ndial_up=no\n; end\n"s,
                   {{"keep_spam_for", "12"}, {"dial_up", "no"}},
                   {}},
        DamageCase{
            "RepeatedKeys",
            "; Quillfen settings\n[Global]\ncheck_frequency=60\ncheck_frequency=90\nCHECK_FREQUENCY=120\n"
            "whois=yes\n; end\n",
            {{"check_frequency", "120"}, {"whois", "yes"}},
            {}},
        DamageCase{"KeysOutsideAnySection",
                   "spam_bin=/x\n[Global]\nwhois=yes\n; end\n",
                   {{"whois", "yes"}},
                   {"spam_bin"}},
        DamageCase{"NothingReadable", "\x00\x01\x02\x03garbage\x04\n"s, {}, {"whois"}},
        // Lines over the line cap (a few MB here) are left out; the lines around them are read.
        DamageCase{"AValueOverTheLineCap",
                   "; Quillfen settings\n[Global]\nwhois=yes\nspam_bin=" + std::string(3 << 20, 'x') +
                       "\ndial_up=no\n; end\n",
                   {{"whois", "yes"}, {"dial_up", "no"}},
                   {"spam_bin"}},
        DamageCase{"ACommentOverTheLineCap",
                   "; Quillfen settings\n; " + std::string(3 << 20, 'c') + "\n[Global]\nwhois=yes\n; end\n",
                   {{"whois", "yes"}},
                   {}}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// A file over the size cap is read up to it, in whole lines; what is over is only in the kept copy,
// which is the file as it was.
TEST_F(SettingsStoreTest, AFileOverTheSizeCapIsReadUpToItAndKeptWhole) {
    ASSERT_TRUE(make_private_dirs(dir.file("quillfen"), nullptr));
    std::string content = "; Quillfen settings\n[Global]\nwhois=yes\n[KnownSenders]\n";
    for (int i = 0; content.size() <= kSettingsFileCap + (2u << 20); ++i)
        content += std::to_string(i) + "=" + std::string(1000, 'a') + "@example.org\n";
    content += "[Late]\nkey=value\n; end\n";
    test::write_file(path(), content);

    SettingsStore store = make();
    EXPECT_EQ(store.get_setting("Global", "whois", "0"), "yes");
    EXPECT_EQ(store.get_setting("KnownSenders", "0", "0"), std::string(1000, 'a') + "@example.org");
    EXPECT_EQ(store.get_setting("Late", "key", "0"), "0");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("larger than"), std::string::npos) << problems[0];
    EXPECT_EQ(fs::file_size(path() + ".damaged"), content.size());
    EXPECT_TRUE(test::read_file(path() + ".damaged") == content);

    ASSERT_TRUE(store.save_setting("Global", "dial_up", "no"));
    EXPECT_LE(fs::file_size(path()), kSettingsFileCap + 1024);
    EXPECT_TRUE(test::read_file(path() + ".damaged") == content);
    EXPECT_EQ(mode_of(path() + ".damaged"), 0600u);
}

// Every start takes away the temporary names a killed process left beside the settings. One that
// starts while another process is between the second name of a damaged file's copy and its rename
// leaves that name alone: the copy is kept whole, and the clean-up finds nothing left after it.
TEST_F(SettingsStoreTest, AStartsCleanUpLeavesADamagedCopyOnItsWay) {
    ASSERT_TRUE(make_private_dirs(dir.file("quillfen"), nullptr));
    std::string content = "[Global]\nwhois=yes\n[KnownSenders]\n";
    for (int i = 0; content.size() <= kSettingsFileCap; ++i)
        content += std::to_string(i) + "=" + std::string(1000, 'a') + "@example.org\n";
    test::write_file(path(), content);

    SettingsStore store = make();
    pid_t starting = -1;
    bool done = false;
    store.set_step_hook_for_test([&](std::string_view step) {
        if (step != "damaged copy linked") return;
        starting = ::fork();
        if (starting == 0) {
            // A process of its own, not one that shares the descriptors (and so the lock) of this one.
            for (int fd = 3; fd < 1024; ++fd) ::close(fd);
            SettingsStore other(path(), [](const std::string&) {});
            other.remove_leftovers();
            ::_exit(0);
        }
        // Long enough for a clean-up that does not wait to take the name away.
        int status = 0;
        for (int i = 0; i < 30 && !done; ++i) {
            done = ::waitpid(starting, &status, WNOHANG) == starting;
            if (!done) ::usleep(10'000);
        }
    });
    EXPECT_EQ(store.get_setting("Global", "whois", "0"), "yes");
    ASSERT_GT(starting, 0) << "the copy was not made under a second name";
    if (!done) {
        int status = 0;
        ASSERT_EQ(::waitpid(starting, &status, 0), starting);
    }
    EXPECT_TRUE(test::read_file(path() + ".damaged") == content);
    ASSERT_EQ(problems.size(), 1u) << problems.back();
    EXPECT_NE(problems[0].find("larger than"), std::string::npos) << problems[0];
    for (const std::string& name : files_in(dir.file("quillfen")))
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

// A file naming more sections and keys than the cap (short lines, far under the size cap) is read
// up to the cap; the rest is only in the kept copy, which is the file as it was. Of what was read,
// no more than half of each cap is kept (small sections first and whole), so a save that adds
// names is taken, and writes a file that reads whole.
TEST_F(SettingsStoreTest, AFileOverTheNameCapKeepsHalfOfItAndTakesLaterSaves) {
    ASSERT_TRUE(make_private_dirs(dir.file("quillfen"), nullptr));
    // Extra comes first, Global after it: the small section is kept whatever its place.
    std::string content = "; Quillfen settings\n[Extra]\n";
    for (size_t i = 0; i < kSettingsNameCap - 8; ++i) content += "k" + std::to_string(i) + "=v\n";
    content += "[Global]\nwhois=yes\n[Late]\n";
    for (size_t i = 0; i < 16; ++i) content += "key" + std::to_string(i) + "=value\n";
    content += "; end\n";
    ASSERT_LT(content.size(), kSettingsFileCap);
    test::write_file(path(), content);

    SettingsStore store = make();
    const SettingsData& read = store.view();
    EXPECT_EQ(store.get_setting("Extra", "k0", "0"), "v");
    EXPECT_EQ(store.get_setting("Global", "whois", "0"), "yes");
    EXPECT_LE(read.name_count(), kSettingsKeptNamesAfterCut);
    EXPECT_GT(read.name_count(), kSettingsKeptNamesAfterCut - 16);
    EXPECT_EQ(store.get_setting("Late", "key15", "0"), "0") << "past the cap: only in the copy";
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("more than " + std::to_string(kSettingsNameCap) + " sections and keys"),
              std::string::npos)
        << problems[0];
    EXPECT_TRUE(test::read_file(path() + ".damaged") == content);

    ASSERT_TRUE(store.save_setting("Global", "dial_up", "no")) << store.last_error();
    ASSERT_TRUE(store.update([](SettingsData& d) {
        for (int i = 0; i < 1000; ++i) d.set("More", std::to_string(i), "w");
    })) << store.last_error();
    const size_t reported = problems.size();
    SettingsStore again = make();
    EXPECT_EQ(again.get_setting("Extra", "k0", "0"), "v");
    EXPECT_EQ(again.get_setting("Global", "whois", "0"), "yes");
    EXPECT_EQ(again.get_setting("Global", "dial_up", "0"), "no");
    EXPECT_EQ(again.get_setting("More", "999", "0"), "w");
    EXPECT_EQ(problems.size(), reported) << "what was written reads whole";
    EXPECT_TRUE(test::read_file(path() + ".damaged") == content);
}

// What a file read in part keeps: with names the program reads given, only those (and sections
// with none of them go); small sections whole; a large one from its first key up to the first that
// no longer fits, so a numbered list stays a list.
TEST(SettingsKeptAfterCutTest, KeepsWhatIsReadWithinHalfTheCaps) {
    SettingsData data;
    for (int i = 0; i < 5000; ++i) data.set("Junk", "j" + std::to_string(i), "x");
    data.set("Global", "whois", "yes");
    data.set("Global", "unknown", "x");
    const std::string entry(1000, 'e');
    for (int i = 0; i < 8000; ++i) data.set("List", std::to_string(i), entry);
    data.set("Profile1", "pop_server", "pop.example.org");
    const SettingsReadNames reads = [](std::string_view section, std::string_view key) {
        return section == "Global" ? key == "whois" : section == "List" || section == "Profile1";
    };
    const SettingsData kept = data.kept_after_cut(reads);
    EXPECT_FALSE(kept.has_section("Junk"));
    EXPECT_EQ(kept.get("Global", "whois"), "yes");
    EXPECT_EQ(kept.find("Global", "unknown"), nullptr);
    EXPECT_EQ(kept.get("Profile1", "pop_server"), "pop.example.org") << "kept although it comes last";
    EXPECT_LE(kept.serialize().size(), kSettingsKeptBytesAfterCut);
    size_t listed = 0;
    while (kept.find("List", std::to_string(listed)) != nullptr) ++listed;
    EXPECT_GT(listed, kSettingsKeptBytesAfterCut / (entry.size() + 8) - 8);
    EXPECT_EQ(kept.find("List", std::to_string(listed + 1)), nullptr) << "no gap: the list ends where it was cut";

    const SettingsData all = data.kept_after_cut({});
    EXPECT_TRUE(all.has_section("Junk")) << "without names given, everything read counts";
    EXPECT_LE(all.serialize().size(), kSettingsKeptBytesAfterCut);
}

// The program never writes a file that a reader would read only in part: a change that would take
// the file over a cap is refused, and the file stays as it was.
TEST_F(SettingsStoreTest, AChangeOverTheCapsIsRefused) {
    const struct {
        const char* name;
        std::function<void(SettingsData&)> change;
        const char* error;
    } cases[] = {
        {"more names than the cap",
         [](SettingsData& d) {
             for (size_t i = 0; i < kSettingsNameCap; ++i)
                 d.set("KnownSenders", std::to_string(i), "a@b.example");
         },
         "sections and keys"},
        {"more bytes than the cap",
         [](SettingsData& d) {
             for (size_t i = 0; i * (kSettingsLineCap - 100) <= kSettingsFileCap; ++i)
                 d.set("KnownGoodPhrases", std::to_string(i), std::string(kSettingsLineCap - 100, 'p'));
         },
         "bytes"},
    };
    SettingsStore store = make();
    ASSERT_TRUE(store.save_setting("Global", "whois", "yes"));
    const std::string before = test::read_file(path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(store.update(c.change));
        EXPECT_NE(store.last_error().find(c.error), std::string::npos) << store.last_error();
        EXPECT_NE(store.last_error().find("nothing was changed"), std::string::npos) << store.last_error();
        EXPECT_EQ(test::read_file(path()), before);
        EXPECT_EQ(make().get_setting("KnownSenders", "0", "0"), "0");
    }
}

// A value the reader would leave out as too long is never stored.
TEST_F(SettingsStoreTest, AValueOverTheLineCapIsRefused) {
    SettingsStore store = make();
    ASSERT_TRUE(store.save_setting("Global", "whois", "yes"));
    const std::string before = test::read_file(path());
    EXPECT_FALSE(store.save_setting("Global", "mail_sound", std::string(kSettingsLineCap, 'v')));
    EXPECT_NE(store.last_error().find("longer than"), std::string::npos) << store.last_error();
    EXPECT_EQ(test::read_file(path()), before);
    EXPECT_EQ(store.get_setting("Global", "mail_sound", "0"), "0");
    EXPECT_TRUE(store.save_setting("Global", "mail_sound", std::string(kSettingsLineCap - 20, 'v')));
    EXPECT_EQ(make().get_setting("Global", "mail_sound", "0"), std::string(kSettingsLineCap - 20, 'v'));
}

// A link planted in place of the store's lock file is not followed: nothing is made or written at
// its target, and the save fails saying why.
TEST_F(SettingsStoreTest, ALinkInPlaceOfTheLockFileIsNotFollowed) {
    ASSERT_TRUE(make_private_dirs(dir.file("quillfen"), nullptr));
    const std::string target = dir.file("outside-lock");
    ASSERT_EQ(::symlink(target.c_str(), (path() + ".lock").c_str()), 0);
    SettingsStore store = make();
    EXPECT_FALSE(store.save_setting("Global", "whois", "yes"));
    EXPECT_NE(store.last_error().find("symbolic link"), std::string::npos) << store.last_error();
    EXPECT_FALSE(fs::exists(target));
}

// A pipe in place of the settings file never holds a start up: nothing is read from it and it is
// said once; the next save moves it aside as damaged settings are and writes a file of its own.
// A pipe in place of the lock file fails the save at once, saying why.
TEST_F(SettingsStoreTest, APipeInPlaceOfTheFileOrItsLockNeverWaits) {
    ASSERT_TRUE(make_private_dirs(dir.file("quillfen"), nullptr));
    ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
    SettingsStore store = make();
    EXPECT_EQ(store.get_setting("Global", "whois", "0"), "0");
    EXPECT_EQ(store.get_setting("Global", "Purge", "0"), "0");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "The settings file " + path() +
                               " is not a regular file: the settings count as missing, and the first setting "
                               "saved moves it aside as " + path() + ".damaged");
    EXPECT_EQ(store.read_problem(), "") << "no settings are lost: the start goes on";
    ASSERT_TRUE(store.save_setting("Global", "whois", "yes")) << store.last_error();
    EXPECT_EQ(problems.back(), "The settings file " + path() +
                                   " is not a regular file; it was moved aside as " + path() +
                                   ".damaged and the settings are written to a new file");
    EXPECT_TRUE(fs::is_fifo(path() + ".damaged"));
    EXPECT_TRUE(fs::is_regular_file(path()));
    EXPECT_EQ(make().get_setting("Global", "whois", "0"), "yes");

    fs::remove(path() + ".lock");
    ASSERT_EQ(::mkfifo((path() + ".lock").c_str(), 0600), 0);
    EXPECT_FALSE(store.save_setting("Global", "whois", "no"));
    EXPECT_EQ(store.last_error(), "cannot open the lock file " + path() + ".lock: not a regular file");
    EXPECT_EQ(make().get_setting("Global", "whois", "0"), "yes");
}

// A link in place of the settings file that is not the user's own link to a regular file of the
// user's is not read through: whatever it points at is never taken for the user's settings. It is
// said once and counts as no file; the first save puts a file of the program's own in its place
// and leaves the link's target alone.
TEST_F(SettingsStoreTest, ALinkInPlaceOfTheFileCountsAsMissing) {
    const std::string settings = "; Quillfen settings\n[Global]\nwhois=yes\n; end\n";
    const std::string target = dir.file("elsewhere.ini");
    const std::string middle = dir.file("middle.ini");
    const struct {
        const char* name;
        std::function<void(const std::string& link)> make;
    } cases[] = {
        {"a link to a link",
         [&](const std::string& link) {
             test::write_file(target, settings);
             ASSERT_EQ(::symlink(target.c_str(), middle.c_str()), 0);
             ASSERT_EQ(::symlink(middle.c_str(), link.c_str()), 0);
         }},
        {"a link to another user's file",
         [&](const std::string& link) {
             test::write_file(target, settings);
             ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
             ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
         }},
        {"another user's link",
         [&](const std::string& link) {
             test::write_file(target, settings);
             ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
             ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
         }},
        {"a link to a folder",
         [&](const std::string& link) {
             fs::create_directories(target);
             ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
         }},
        {"a link to nothing", [&](const std::string& link) { ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (::geteuid() != 0 && std::string_view(c.name).find("another user") != std::string_view::npos) continue;
        fs::remove_all(dir.file("quillfen"));
        fs::remove_all(target);
        fs::remove_all(middle);
        problems.clear();
        ASSERT_TRUE(make_private_dirs(dir.file("quillfen"), nullptr));
        c.make(path());
        const bool had_target = fs::is_regular_file(target);
        SettingsStore store = make();
        EXPECT_EQ(store.file_path(), path());
        EXPECT_EQ(store.get_setting("Global", "whois", "0"), "0");
        EXPECT_EQ(store.get_setting("Global", "whois", "0"), "0");
        EXPECT_EQ(store.read_problem(), "");
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(path() + " is a symbolic link that is not read through"), std::string::npos)
            << problems[0];
        ASSERT_TRUE(store.save_setting("Global", "Purge", "no")) << store.last_error();
        EXPECT_FALSE(fs::is_symlink(path()));
        EXPECT_EQ(make().get_setting("Global", "Purge", "0"), "no");
        EXPECT_EQ(make().get_setting("Global", "whois", "0"), "0");
        if (had_target) {
            EXPECT_EQ(test::read_file(target), settings);
        }
        EXPECT_EQ(problems.size(), 1u);
    }
}

// The user's own link to a regular file of the user's (settings kept with the user's other
// settings and linked in) is read through, and written by replacing the file it leads to in that
// file's folder: the link stays, no temporary file is left in either folder, and a second store
// sees each write.
TEST_F(SettingsStoreTest, TheUsersOwnLinkIsReadAndWrittenThrough) {
    ASSERT_TRUE(make_private_dirs(dir.file("quillfen"), nullptr));
    fs::create_directories(dir.file("dotfiles"));
    const std::string target = dir.file("dotfiles/quillfen.ini");
    test::write_file(target, "; Quillfen settings\n[Global]\nwhois=yes\n; end\n");
    ::chmod(target.c_str(), 0644);
    // A relative link, as a dotfiles tool makes it.
    ASSERT_EQ(::symlink("../dotfiles/quillfen.ini", path().c_str()), 0);

    SettingsStore store = make();
    EXPECT_EQ(store.file_path(), target);
    EXPECT_EQ(store.get_setting("Global", "whois", "0"), "yes");
    EXPECT_EQ(store.read_problem(), "");
    ASSERT_TRUE(store.save_setting("Global", "Purge", "no")) << store.last_error();
    EXPECT_TRUE(fs::is_symlink(path()));
    EXPECT_EQ(fs::read_symlink(path()), "../dotfiles/quillfen.ini");
    const SettingsData written = SettingsData::parse(test::read_file(target));
    EXPECT_EQ(written.get("Global", "whois"), "yes");
    EXPECT_EQ(written.get("Global", "Purge"), "no");
    EXPECT_EQ(mode_of(target), 0600u) << "the settings may hold passwords";
    EXPECT_EQ(files_in(dir.file("dotfiles")), (std::vector<std::string>{"quillfen.ini"}));
    EXPECT_EQ(files_in(dir.file("quillfen")), (std::vector<std::string>{"settings.ini", "settings.ini.lock"}));
    EXPECT_TRUE(problems.empty()) << problems.front();

    // Another process's write, and the user's own edit of the file, are both seen.
    SettingsStore other = make();
    ASSERT_TRUE(other.save_setting("Global", "dial_up", "no"));
    EXPECT_EQ(store.get_setting("Global", "dial_up", "0"), "no");
    test::write_file(target, "; Quillfen settings\n[Global]\nwhois=no\n; end\n");
    EXPECT_EQ(store.get_setting("Global", "whois", "0"), "no");
}

// A settings file of the user's with a second name (a backup link, a snapshot made with cp -al)
// is read and written as any other: a save replaces the name it is read under, so the other name
// keeps the settings as they were. The same for the file the user's own link leads to.
TEST_F(SettingsStoreTest, AFileWithASecondNameIsUsedAndTheOtherNameKeepsWhatItHad) {
    ASSERT_TRUE(make_private_dirs(dir.file("quillfen"), nullptr));
    fs::create_directories(dir.file("dotfiles"));
    const std::string settings = "; Quillfen settings\n[Global]\nwhois=yes\n; end\n";
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "behind the user's link" : "the settings file");
        fs::remove(path());
        const std::string file = linked ? dir.file("dotfiles/quillfen.ini") : path();
        test::write_file(file, settings);
        if (linked) {
            ASSERT_EQ(::symlink(file.c_str(), path().c_str()), 0);
        }
        const std::string backup = dir.file(linked ? "backup-linked.ini" : "backup.ini");
        ASSERT_EQ(::link(file.c_str(), backup.c_str()), 0);
        SettingsStore store = make();
        EXPECT_EQ(store.read_problem(), "");
        EXPECT_EQ(store.get_setting("Global", "whois", "0"), "yes");
        ASSERT_TRUE(store.save_setting("Global", "Purge", "no")) << store.last_error();
        EXPECT_EQ(SettingsData::parse(test::read_file(file)).get("Global", "Purge"), "no");
        EXPECT_EQ(test::read_file(backup), settings) << "the other name keeps what it had";
        EXPECT_EQ(linked, fs::is_symlink(path()));
        EXPECT_EQ(SettingsStore(path()).get_setting("Global", "Purge", "0"), "no");
    }
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// A settings file of another user is never taken for the user's settings, nor written.
TEST_F(SettingsStoreTest, AnotherUsersFileIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to be made";
    ASSERT_TRUE(make_private_dirs(dir.file("quillfen"), nullptr));
    const std::string theirs = "; Quillfen settings\n[Global]\nwhois=yes\n; end\n";
    test::write_file(path(), theirs);
    ASSERT_EQ(::chown(path().c_str(), 65534, 65534), 0);
    SettingsStore store = make();
    EXPECT_EQ(store.get_setting("Global", "whois", "0"), "0");
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0],
              "Settings could not be read: cannot read " + path() + ": it belongs to another user");
    EXPECT_FALSE(store.save_setting("Global", "Purge", "no"));
    EXPECT_EQ(test::read_file(path()), theirs);
}

// Damage found again later (after the user changed a password kept in the file, say) replaces the
// copy of the earlier damage: one owner-only copy, of the newest damage, is all that stays.
TEST_F(SettingsStoreTest, OnlyTheNewestDamagedCopyIsKept) {
    ASSERT_TRUE(make_private_dirs(dir.file("quillfen"), nullptr));
    // What earlier versions left: numbered copies, and a copy others may read.
    test::write_file(path() + ".damaged-1", "[Global]\npop_password=old-shifted\n");
    test::write_file(path() + ".damaged-7", "[Global]\npop_password=older-shifted\n");
    const std::string first = "[Global]\npop_password=first-shifted\ncut";
    test::write_file(path() + ".damaged", first);
    ::chmod((path() + ".damaged").c_str(), 0644);

    test::write_file(path(), first);
    SettingsStore store = make();
    EXPECT_EQ(store.get_setting("Global", "pop_password"), "first-shifted");
    // The copy is made under the lock a save takes, so the lock file is there too.
    EXPECT_EQ(files_in(dir.file("quillfen")),
              (std::vector<std::string>{"settings.ini", "settings.ini.damaged", "settings.ini.lock"}));
    EXPECT_EQ(mode_of(path() + ".damaged"), 0600u) << "the same damage again: the copy stays, owner-only";

    const std::string second = "[Global]\npop_password=second-shifted\nstill cut";
    test::write_file(path(), second);
    SettingsStore later = make();
    EXPECT_EQ(later.get_setting("Global", "pop_password"), "second-shifted");
    EXPECT_EQ(files_in(dir.file("quillfen")),
              (std::vector<std::string>{"settings.ini", "settings.ini.damaged", "settings.ini.lock"}));
    EXPECT_EQ(test::read_file(path() + ".damaged"), second);
    EXPECT_EQ(mode_of(path() + ".damaged"), 0600u);
}

TEST_F(SettingsStoreTest, AFileEditedByHandIsRead) {
    ASSERT_TRUE(make_private_dirs(dir.file("quillfen"), nullptr));
    test::write_file(path(),
                     "; my settings\r\n[ Global ]\r\n  check_frequency = 90  \r\n# comment\r\nwhois=yes\r\n"
                     "\r\n[KnownSenders]\r\n0=friend@example.org\r\n1=!zz\r\n; end\r\n");
    SettingsStore store = make();
    EXPECT_EQ(store.get_setting("Global", "check_frequency"), "90");
    EXPECT_EQ(store.get_setting("Global", "whois"), "yes");
    EXPECT_EQ(store.get_setting("KnownSenders", "0"), "friend@example.org");
    EXPECT_TRUE(problems.empty());
}

TEST_F(SettingsStoreTest, DefaultPathFollowsXdgConfigHome) {
    {
        const test::ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg/home");
        EXPECT_EQ(SettingsStore::default_path(), "/cfg/home/quillfen/settings.ini");
    }
    const test::ScopedEnv home("HOME", "/home/someone");
    const test::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/is/ignored");
    EXPECT_EQ(SettingsStore::default_path(), "/home/someone/.config/quillfen/settings.ini");
}

}  // namespace
}  // namespace qf
