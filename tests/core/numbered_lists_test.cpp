/*
 * Tests the numbered lists kept in settings sections, where each entry sits under a decimal key
 * counting up from 0. The fixture gives every test a fresh settings file in its own temporary
 * directory. raw() and put() read and write keys directly, so a test can set up or inspect exactly
 * what the list functions leave behind. Readers and the editor view are checked against hand-made
 * sections, and writers and single additions against the raw keys they leave. A forked child shows
 * that additions from two processes sharing one file are all kept.
 */
#include "core/numbered_lists.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using Entries = std::vector<std::string>;

// Builds n distinct entries; for example, prefix "new" with n = 3 gives new0, new1, new2.
Entries numbered(const std::string& prefix, int n) {
    Entries out;
    for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

class NumberedListTest : public ::testing::Test {
  protected:
    // The raw keys of a section, from "0" up to the first missing one, as key -> value.
    std::map<int, std::string> raw(NumberedList list, int upto = 20) {
        std::map<int, std::string> out;
        // Every key from 0 to upto is probed, not only up to a gap, so values left past a missing
        // key or an end marker still show up; the shortening tests rely on this to see stale keys.
        for (int key = 0; key <= upto; ++key) {
            if (store.has_setting(list_section(list), std::to_string(key)))
                out[key] = store.get_setting(list_section(list), std::to_string(key));
        }
        return out;
    }
    // Writes all given keys in one update. A failing ASSERT_TRUE here ends only this helper, so
    // the calling test still runs its expectations afterwards.
    void put(NumberedList list, const std::map<int, std::string>& keys) {
        ASSERT_TRUE(store.update([&](SettingsData& d) {
            for (const auto& [k, v] : keys) d.set(list_section(list), std::to_string(k), v);
        }));
    }

    // Must stay declared before store: members are built in declaration order, and store's
    // initializer needs dir's file path.
    test::TempDir dir;
    SettingsStore store{dir.file("settings.ini")};
};

// An empty entry (hand-edited or imported) ends nothing: the scoring reads it as an entry too
// short to count, the editors do not show it, and both read on.
TEST_F(NumberedListTest, ReadersStopAtTheEndAndSkipFreeSlots) {
    // expected is what read_numbered_list returns, and in_editor is what read_list_for_editor
    // returns for the same keys.
    struct Case {
        std::map<int, std::string> keys;
        Entries expected;
        Entries in_editor;
    };
    // "0" is a free slot that both readers skip, and exactly "!zz" ends the list and hides
    // "stale". A missing key 1 ends it too, so key 2 is never reached. An empty value is returned
    // by read_numbered_list but dropped by the editor view. The last case shows that near matches
    // such as "!zzz", "!" or "ZZ" are ordinary entries.
    const Case cases[] = {
        {{}, {}, {}},
        {{{0, "a"}, {1, "0"}, {2, "c"}}, {"a", "c"}, {"a", "c"}},
        {{{0, "a"}, {1, "!zz"}, {2, "stale"}}, {"a"}, {"a"}},
        {{{0, "a"}, {2, "unreachable"}}, {"a"}, {"a"}},
        {{{0, "a"}, {1, ""}, {2, "after"}}, {"a", "", "after"}, {"a", "after"}},
        {{{0, ""}, {1, ""}, {2, "b"}, {3, "!zz"}, {4, "stale"}}, {"", "", "b"}, {"b"}},
        {{{0, "0"}, {1, "0"}, {2, "b"}}, {"b"}, {"b"}},
        {{{0, "!zzz"}, {1, "!"}, {2, "ZZ"}}, {"!zzz", "!", "ZZ"}, {"!zzz", "!", "ZZ"}},
    };
    // Every case runs against all four lists, so the reading rules are shown to be the same
    // whichever section is read.
    for (const NumberedList list : {NumberedList::known_senders, NumberedList::known_bad_senders,
                                    NumberedList::known_good_phrases, NumberedList::known_bad_phrases}) {
        for (const Case& c : cases) {
            // The section is wiped before each case so keys from the previous case cannot leak
            // into it.
            ASSERT_TRUE(store.delete_setting(list_section(list)));
            put(list, c.keys);
            EXPECT_EQ(read_numbered_list(store, list), c.expected) << list_section(list);
            EXPECT_EQ(read_list_for_editor(store, list), c.in_editor) << list_section(list);
        }
    }
}

TEST_F(NumberedListTest, AnEmptyStoreGivesEmptyListsAndTheEditorsWriteOnlyTheEndMarker) {
    EXPECT_TRUE(read_list_for_editor(store, NumberedList::known_senders).empty());
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_senders, {}));
    // An empty known_senders list is stored as the end marker alone at key 0, while an empty
    // known_bad_senders list leaves no section at all.
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_bad_senders, {}));
    EXPECT_EQ(raw(NumberedList::known_senders), (std::map<int, std::string>{{0, "!zz"}}));
    EXPECT_FALSE(store.snapshot().has_section("KnownBadSenders"));
}

TEST_F(NumberedListTest, ShorteningAnUnmarkedListFreesTheKeysThatHeldEntries) {
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_bad_senders, numbered("bad", 10)));
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_bad_senders, numbered("new", 7)));
    std::map<int, std::string> expected;
    for (int i = 0; i < 7; ++i) expected[i] = "new" + std::to_string(i);
    // Keys 7..9 held bad7..bad9; they become the free value "0" rather than being removed, and
    // readers skip them, so only the seven new entries come back.
    for (int i = 7; i < 10; ++i) expected[i] = "0";
    EXPECT_EQ(raw(NumberedList::known_bad_senders), expected);
    EXPECT_EQ(read_numbered_list(store, NumberedList::known_bad_senders), numbered("new", 7));
}

TEST_F(NumberedListTest, ShorteningKnownSendersMovesTheEndMarker) {
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_senders, numbered("good", 10)));
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_senders, numbered("new", 7)));
    const auto keys = raw(NumberedList::known_senders);
    EXPECT_EQ(keys.at(6), "new6");
    // For known_senders the marker goes right after the last entry, at key 7. Key 8 keeps its
    // stale good8 and key 10 keeps the marker of the first write, but reading stops at 7.
    EXPECT_EQ(keys.at(7), "!zz");
    EXPECT_EQ(keys.at(8), "good8");
    EXPECT_EQ(keys.at(10), "!zz");
    EXPECT_EQ(read_numbered_list(store, NumberedList::known_senders), numbered("new", 7));
}

TEST_F(NumberedListTest, EntriesThatWouldEndTheListAreNotWritten) {
    // The empty entry and the marker string are dropped, since either would hide or break what
    // follows, so only a and b are stored. A single addition of either is refused with false.
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_good_phrases, {"a", "", "!zz", "b"}));
    EXPECT_EQ(read_numbered_list(store, NumberedList::known_good_phrases), (Entries{"a", "b"}));
    EXPECT_FALSE(add_to_numbered_list(store, NumberedList::known_senders, ""));
    EXPECT_FALSE(add_to_numbered_list(store, NumberedList::known_senders, "!zz"));
}

TEST_F(NumberedListTest, SingleAdditionsGoToTheFirstFreeSlotOrTheEnd) {
    struct Case {
        NumberedList list;
        std::map<int, std::string> before;
        std::map<int, std::string> after;
    };
    // With a known_senders section of a, !zz, stale, stale, the new entry takes key 1 and the
    // marker moves to key 2 over the first stale value, leaving key 3 untouched. Lists without a
    // marker, like known_bad_senders, just gain the entry at the next key.
    const Case cases[] = {
        {NumberedList::known_senders, {}, {{0, "new"}, {1, "!zz"}}},
        {NumberedList::known_senders, {{0, "a"}, {1, "!zz"}}, {{0, "a"}, {1, "new"}, {2, "!zz"}}},
        {NumberedList::known_senders,
         {{0, "a"}, {1, "!zz"}, {2, "stale"}, {3, "stale"}},
         {{0, "a"}, {1, "new"}, {2, "!zz"}, {3, "stale"}}},
        // A free slot is reused without hiding the entries behind it.
        {NumberedList::known_senders,
         {{0, "a"}, {1, "0"}, {2, "c"}, {3, "!zz"}},
         {{0, "a"}, {1, "new"}, {2, "c"}, {3, "!zz"}}},
        {NumberedList::known_bad_senders, {}, {{0, "new"}}},
        {NumberedList::known_bad_senders, {{0, "a"}, {1, "b"}}, {{0, "a"}, {1, "b"}, {2, "new"}}},
        {NumberedList::known_bad_senders, {{0, "a"}, {1, "0"}, {2, "c"}}, {{0, "a"}, {1, "new"}, {2, "c"}}},
        {NumberedList::known_bad_phrases, {{0, "a"}, {1, ""}}, {{0, "a"}, {1, "new"}}},
        // So is an empty one: the entry after it stays in the list.
        {NumberedList::known_senders,
         {{0, "a"}, {1, ""}, {2, "c"}, {3, "!zz"}},
         {{0, "a"}, {1, "new"}, {2, "c"}, {3, "!zz"}}},
        {NumberedList::known_bad_senders, {{0, ""}, {1, "b"}}, {{0, "new"}, {1, "b"}}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(store.delete_setting(list_section(c.list)));
        put(c.list, c.before);
        ASSERT_TRUE(add_to_numbered_list(store, c.list, "new"));
        EXPECT_EQ(raw(c.list), c.after) << list_section(c.list) << " from " << c.before.size() << " keys";
        // list_contains is case-sensitive: "new" is found, "NEW" is not.
        EXPECT_TRUE(list_contains(store, c.list, "new"));
        EXPECT_FALSE(list_contains(store, c.list, "NEW"));
    }
}

TEST_F(NumberedListTest, TheEditorsReadEveryKeyTheyWrite) {
    const NumberedList list = NumberedList::known_bad_phrases;
    const Entries full = numbered("phrase ", kEditorLastKey + 1);  // keys 0 .. 3000
    ASSERT_TRUE(write_numbered_list(store, list, full));
    // Key 3000 is the last key the editor reads, and the writer reaches it.
    EXPECT_EQ(store.get_setting(list_section(list), "3000"), "phrase 3000");
    EXPECT_EQ(read_list_for_editor(store, list), full);

    // Saving what the editor read loses nothing, and more than the editor keeps is not written.
    ASSERT_TRUE(write_numbered_list(store, list, read_list_for_editor(store, list)));
    EXPECT_EQ(read_numbered_list(store, list), full);
    Entries more = full;
    more.push_back("phrase 3001");
    // One entry more than max_entries: the writer stops at key 3000, so key 3001 never appears.
    ASSERT_TRUE(write_numbered_list(store, list, more));
    EXPECT_FALSE(store.has_setting(list_section(list), "3001"));
    EXPECT_EQ(max_entries(list), static_cast<size_t>(kEditorLastKey + 1));
}

TEST_F(NumberedListTest, AdditionsFromTwoProcessesAreAllKept) {
    ASSERT_TRUE(add_to_numbered_list(store, NumberedList::known_senders, "first@example.org"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child writes through its own SettingsStore on the same path, so the two processes share
    // only the file.
    if (child == 0) {
        SettingsStore own(store.path());
        int failures = 0;
        // The child counts failed additions and returns the count as its exit status; _exit skips
        // the atexit handlers and buffered output inherited from the parent.
        for (int i = 0; i < 25; ++i)
            failures +=
                add_to_numbered_list(own, NumberedList::known_senders, "child" + std::to_string(i)) ? 0 : 1;
        ::_exit(failures);
    }
    for (int i = 0; i < 25; ++i)
        EXPECT_TRUE(add_to_numbered_list(store, NumberedList::known_senders, "parent" + std::to_string(i)));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A non-zero status means at least one child addition returned false.
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const Entries entries = read_numbered_list(store, NumberedList::known_senders);
    // The first entry, 25 child entries and 25 parent entries make 51, at keys 0..50.
    EXPECT_EQ(entries.size(), 51u);
    for (int i = 0; i < 25; ++i) {
        EXPECT_TRUE(list_contains(store, NumberedList::known_senders, "child" + std::to_string(i)));
        EXPECT_TRUE(list_contains(store, NumberedList::known_senders, "parent" + std::to_string(i)));
    }
    // With entries at keys 0..50, the end marker must sit at key 51.
    EXPECT_EQ(store.get_setting("KnownSenders", "51"), "!zz");
}

}  // namespace
}  // namespace qf
