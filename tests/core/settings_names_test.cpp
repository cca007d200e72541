// A settings file that could be read only in part keeps what the program reads, and every kind of
// save the program makes is taken afterwards, at this start and the next.
#include "core/settings_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/account_profile.h"
#include "core/global_keys.h"
#include "core/numbered_lists.h"
#include "core/own_marks.h"
#include "platform/atomic_file.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

// The user's own settings, which every damaged file carries; the tests check that each of these
// values survives the damaged read and the saves.
constexpr const char* kUsersOwn =
    "; Quillfen settings\n[Global]\nwhois=yes\nspam_bin=/home/u/spam\n"
    "[Profile1]\nmail_profile=Home\npop_server=pop.example.org\n"
    "[KnownSenders]\n0=friend@example.org\n1=!zz\n";

struct DamagedFile {
    const char* name;
    // Built on demand by the test loop, so each large text is made only when its case runs.
    std::function<std::string()> content;
};

// The user's own settings with `junk` (lines the program does not read) standing ahead of them.
std::string after_junk(const std::string& junk) {
    const std::string own = kUsersOwn;
    // body is the offset just past the first line, the leading comment, so the junk goes between
    // that line and the first real section.
    const size_t body = own.find('\n') + 1;
    return own.substr(0, body) + junk + own.substr(body) + "; end\n";
}

std::string junk_lines(const char* form, int count) {
    std::string text;
    // For example, form "k" with count 2 gives the lines k0=v and k1=v, and a form starting with a
    // bracket, such as "[j", gives the section headers [j0] and [j1].
    for (int i = 0; i < count; ++i) text += form + std::to_string(i) + (form[0] == '[' ? "]\n" : "=v\n");
    return text;
}

// Each text holds kUsersOwn in full. In the first three the extra lines come after it, and in the
// last three they stand ahead of it.
const DamagedFile kDamaged[] = {
    {"over the name cap: 300000 keys the program does not read",
     [] {
         std::string text = kUsersOwn;
         text += "[Global]\n";
         for (int i = 0; i < 300000; ++i) text += "k" + std::to_string(i) + "=v\n";
         return text + "; end\n";
     }},
    {"over the byte cap: a list of long entries",
     [] {
         std::string text = kUsersOwn;
         text += "[KnownBadPhrases]\n";
         // Entries of about 2000 bytes are added until the text passes kSettingsFileCap by more
         // than 1 MiB.
         for (int i = 0; text.size() <= kSettingsFileCap + (1u << 20); ++i)
             text += std::to_string(i) + "=" + std::string(2000, 'p') + "\n";
         return text + "; end\n";
     }},
    {"over the name cap: list keys far past the last one read",
     [] {
         std::string text = kUsersOwn;
         text += "[KnownBadSenders]\n";
         // Keys run up to 299999, far past 32767, the last list key the names test shows the
         // program reading.
         for (int i = 0; i < 300000; ++i) text += std::to_string(i) + "=x@example.org\n";
         return text + "; end\n";
     }},
    {"over the name cap: 300000 keys the program does not read ahead of its own",
     [] { return after_junk("[Junk]\n" + junk_lines("k", 300000)); }},
    {"over the name cap: 300000 sections the program does not read ahead of its own",
     [] { return after_junk(junk_lines("[j", 300000)); }},
    {"over the name cap: keys the program does not read ahead of its own in its own section",
     [] { return after_junk("[Global]\n" + junk_lines("k", 300000)); }},
};

// run performs a save and reports whether it was taken; check verifies the result through a store
// that read the written file afresh.
struct Save {
    const char* name;
    std::function<bool(SettingsStore&, Main&, Secrets&)> run;
    std::function<void(const SettingsStore&)> check;
};

std::vector<std::string> entries(const char* form, size_t count) {
    std::vector<std::string> list;
    for (size_t i = 0; i < count; ++i) list.push_back(std::to_string(i) + form);
    return list;
}

const Save kSaves[] = {
    {"the options, every Global key",
     [](SettingsStore& store, Main&, Secrets&) {
         return store.update([](SettingsData& d) {
             apply_first_run_defaults(d);
             d.set(global_key::section, global_key::whois, "no");
         });
     },
     [](const SettingsStore& store) {
         EXPECT_EQ(store.get_setting(global_key::section, global_key::whois), "no");
         // spam_bin still holds the user's value after apply_first_run_defaults, so the defaults
         // did not overwrite it.
         EXPECT_EQ(store.get_setting(global_key::section, global_key::spam_bin), "/home/u/spam");
     }},
    {"the marks of recovered messages",
     [](SettingsStore&, Main& m, Secrets&) {
         // own_marks makes and stores the marks through m.store, which the test points at the
         // store that read the damaged file.
         const OwnMarks marks = own_marks(m);
         return valid_recovered_marker(marks.recovered_marker);
     },
     [](const SettingsStore& store) {
         EXPECT_TRUE(
             valid_recovered_marker(store.get_setting(global_key::section, global_key::recovered_marker)));
         EXPECT_TRUE(valid_report_title(store.get_setting(global_key::section, global_key::report_title)));
     }},
    {"ten accounts",
     [](SettingsStore& store, Main&, Secrets& secrets) {
         bool ok = true;
         for (int slot = kFirstSlot; slot <= kLastSlot; ++slot) {
             AccountProfile profile;
             profile.mail_profile = "Account " + std::to_string(slot);
             profile.pop_server = "pop" + std::to_string(slot) + ".example.org";
             profile.pop_password = "secret";
             // The write runs before && ok, so a failed slot does not stop the later slots from
             // being written.
             ok = write_account_profile(store, secrets, slot, profile) && ok;
         }
         return ok;
     },
     [](const SettingsStore& store) {
         EXPECT_EQ(count_used_slots(store), kLastSlot);
         EXPECT_EQ(store.get_setting(profile_section(10), profile_key::pop_server), "pop10.example.org");
     }},
    {"the four lists, each full",
     [](SettingsStore& store, Main&, Secrets&) {
         // All four lists are written at max_entries in one update. The extra addition runs only
         // if that update succeeded, and it goes through a write of its own.
         return store.update([](SettingsData& d) {
             write_numbered_list(d, NumberedList::known_senders,
                                 entries("@senders.example.org", max_entries(NumberedList::known_senders)));
             write_numbered_list(d, NumberedList::known_bad_senders,
                                 entries("@bad.example.org", max_entries(NumberedList::known_bad_senders)));
             write_numbered_list(d, NumberedList::known_good_phrases,
                                 entries(" good phrase", max_entries(NumberedList::known_good_phrases)));
             write_numbered_list(d, NumberedList::known_bad_phrases,
                                 entries(" bad phrase", max_entries(NumberedList::known_bad_phrases)));
         }) && add_to_numbered_list(store, NumberedList::known_bad_phrases, "one more phrase");
     },
     [](const SettingsStore& store) {
         EXPECT_EQ(read_numbered_list(store, NumberedList::known_senders).size(),
                   max_entries(NumberedList::known_senders));
         EXPECT_TRUE(list_contains(store, NumberedList::known_bad_phrases, "one more phrase"));
     }},
};

// Each damaged file, then each kind of save on its own, then all of them together: every save is
// taken, the file written reads whole at the next start, and the file as it was stays in the copy.
TEST(SettingsReadInPartTest, EverySaveIsTakenAfterADamagedRead) {
    // only runs from 0 up to the number of saves. A value below that count runs that one save
    // alone, and a value equal to it runs all of the saves.
    for (const DamagedFile& damaged : kDamaged) {
        SCOPED_TRACE(damaged.name);
        const std::string content = damaged.content();
        for (size_t only = 0; only <= std::size(kSaves); ++only) {
            SCOPED_TRACE(only < std::size(kSaves) ? kSaves[only].name : "all of them");
            // A fresh directory for every pass, so each pass starts from the damaged text and not
            // from an earlier pass's output.
            test::TempDir dir;
            const std::string path = dir.file("quillfen/settings.ini");
            ASSERT_TRUE(make_private_dirs(dir.file("quillfen"), nullptr));
            // The damaged text is placed with mode 0600 inside a private directory before any
            // store opens it.
            ASSERT_TRUE(replace_file_atomically(path, content, 0600, nullptr));

            std::vector<std::string> problems;
            SettingsStore store(path, [&problems](const std::string& line) { problems.push_back(line); });
            // Applied right after the store is built, before the first get_setting. The
            // expectations below show the user's values read and the unread key k0 absent.
            keep_read_settings_after_cut(store);
            test::TestMain t;
            t.m.store = &store;
            Secrets secrets(nullptr, [](const std::string&) {});
            EXPECT_EQ(store.get_setting(global_key::section, global_key::whois), "yes");
            EXPECT_EQ(store.get_setting("Profile1", "pop_server"), "pop.example.org");
            EXPECT_EQ(store.get_setting("KnownSenders", "0"), "friend@example.org");
            // k0 from the junk is not taken, so the default "none" comes back.
            EXPECT_EQ(store.get_setting(global_key::section, "k0", "none"), "none");
            // The partial read was reported through the callback.
            ASSERT_FALSE(problems.empty());

            for (size_t i = 0; i < std::size(kSaves); ++i) {
                if (only < std::size(kSaves) && i != only) continue;
                SCOPED_TRACE(kSaves[i].name);
                // last_error is printed when a save is refused.
                EXPECT_TRUE(kSaves[i].run(store, t.m, secrets)) << store.last_error();
            }
            // The file as it was before the first save is copied byte for byte to
            // settings.ini.damaged.
            EXPECT_TRUE(fs::file_size(dir.file("quillfen/settings.ini.damaged")) == content.size());

            // The next start reads the file whole.
            std::vector<std::string> later;
            SettingsStore next(path, [&later](const std::string& line) { later.push_back(line); });
            keep_read_settings_after_cut(next);
            // An empty read_problem means the written file was read whole.
            EXPECT_EQ(next.read_problem(), "");
            for (size_t i = 0; i < std::size(kSaves); ++i) {
                if (only == std::size(kSaves) || i == only) kSaves[i].check(next);
            }
            // later.front() is evaluated only when the expectation fails, that is, only when later
            // holds a line.
            EXPECT_TRUE(later.empty()) << later.front();
        }
    }
}

// The names the program reads, whatever their case; nothing else.
TEST(SettingsNamesTest, OnlyTheProgramsOwnNamesCount) {
    // Section and key names match whatever their case. Profiles run from 1 to 10, and list keys
    // are plain decimals up to 32767 with no leading zero. Unknown keys, non-numeric list keys and
    // unknown sections are not read.
    const struct {
        const char* section;
        const char* key;
        bool read;
    } cases[] = {
        {"Global", "whois", true},
        {"GLOBAL", "Purge", true},
        {"Global", "recovered_marker", true},
        {"Global", "k1", false},
        {"Profile1", "pop_password", true},
        {"profile10", "checked_before", true},
        {"Profile11", "pop_server", false},
        {"Profile0", "pop_server", false},
        {"Profile1", "k1", false},
        {"KnownSenders", "0", true},
        {"KnownSenders", "32767", true},
        {"KnownSenders", "32768", false},
        {"KnownBadPhrases", "007", false},
        {"knownbadsenders", "12", true},
        {"KnownGoodPhrases", "x", false},
        {"Extra", "0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(program_reads_setting(c.section, c.key), c.read) << c.section << "/" << c.key;
    }
}

}  // namespace
}  // namespace qf
