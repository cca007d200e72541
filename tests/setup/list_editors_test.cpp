// The working copies of the editors and the custom phrase dialog: the order of the lists, where
// added and imported entries go, the phrase Add rules, and what the phrase dialog's OK and Cancel
// store.
#include <gtest/gtest.h>

#include "core/numbered_lists.h"
#include "core/program_state.h"
#include "platform/settings_store.h"
#include "setup/custom_filters.h"
#include "setup/list_editing.h"
#include "support/fake_options_view.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// Loading orders entries as if compared in lower case, so "10" and "_x" come before the letters
// and each capitalised spelling sits just above its lower-case twin.
TEST(EditableList, LoadsSortedWithoutCaseAndKeepsAddedEntriesOnTop) {
    EditableList list;
    list.load({"zeta", "Beta", "alpha", "beta", "Alpha", "10", "_x"});
    EXPECT_EQ(list.entries(),
              (std::vector<std::string>{"10", "_x", "Alpha", "alpha", "Beta", "beta", "zeta"}));
    // Added entries stay above the sorted part: after these two calls the list begins newer, new,
    // 10, _x, Alpha.
    list.add_at_top("new");
    list.add_at_top("newer");
    // ALPHA lands just above Alpha, since capitals sort first among equal spellings, and aaa then
    // takes the same index 4 because it sorts before every spelling of alpha.
    EXPECT_EQ(list.insert_sorted("ALPHA"), 4u) << "in the sorted part, below the added ones";
    EXPECT_EQ(list.insert_sorted("aaa"), 4u);
    EXPECT_EQ(list.entries().front(), "newer");
    EXPECT_TRUE(list.remove_at(0));
    EXPECT_FALSE(list.remove_at(99));
    // With newer removed the list begins new, 10, so 0 goes to index 1.
    EXPECT_EQ(list.insert_sorted("0"), 1u) << "the one entry still added at the top stays above";
    // Only the exact spelling counts: ALPHA, Alpha and alpha are all present, yet the result is 1.
    EXPECT_EQ(list.count_of("alpha"), 1u);
}

// Good phrases need four characters and bad ones five; surrounding blanks do not count toward
// that, an empty or all-blank answer ends the add without a message, and the last case shows that
// characters, not bytes, are counted.
TEST(PhraseAdd, FollowsTheMinimumOfEachListAndTakesTheAnswerAsTyped) {
    struct Case {
        ListKind kind;
        std::string answer;
        AddStep::Next next;
        std::vector<std::string> messages;
    };
    using N = AddStep::Next;
    const std::vector<Case> cases = {
        {ListKind::good, "free", N::insert, {}},
        {ListKind::bad, "free", N::ask_again, {kBadPhraseTooShort}},
        {ListKind::bad, "freee", N::insert, {}},
        {ListKind::good, " ab ", N::ask_again, {kGoodPhraseTooShort}},
        {ListKind::good, "   ", N::end, {}},
        {ListKind::good, "", N::end, {}},
        {ListKind::bad, "two\nlines", N::ask_again, {kPhraseHasControl}},
        {ListKind::bad, std::string(1001, 'p'), N::ask_again, {kPhraseTooLong}},
        {ListKind::bad, std::string(1000, 'p'), N::insert, {}},
        {ListKind::good, "caf\xC3\xA9", N::insert, {}},  // four characters, five bytes
        {ListKind::bad, "caf\xC3\xA9", N::ask_again, {kBadPhraseTooShort}},
    };
    for (const Case& c : cases) {
        const AddStep step = phrase_add_step(c.kind, c.answer);
        EXPECT_EQ(step.next, c.next) << c.answer;
        EXPECT_EQ(step.messages, c.messages) << c.answer;
        // Only an insert carries an entry, and it must equal the answer as typed.
        if (c.next == N::insert) {
            EXPECT_EQ(step.entry, c.answer);
        }
    }
}

class CustomFiltersTest : public ::testing::Test {
  protected:
    CustomFiltersTest() { m.store = &store; }
    std::vector<std::string> stored(NumberedList list) const { return read_numbered_list(store, list); }

    test::TestMain tm;
    Main& m = tm.m;
    test::TempDir dir;
    SettingsStore store{dir.file("settings.ini")};
    test::FakeCustomFiltersView view;
    CustomFilters custom{m, view};
};

TEST_F(CustomFiltersTest, AddsAtTheTopKeepsDuplicatesAndStoresBothListsOnOk) {
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_good_phrases, {"weekly news", "Alpha club"}));
    for (int key = 0; key < 4; ++key)
        ASSERT_TRUE(
            store.save_setting("KnownBadPhrases", std::to_string(key), "bad phrase " + std::to_string(key)));
    int writes = 0;
    // Counts replacements of the settings file; a single replacement shows that OK stores both
    // lists in one write.
    store.set_before_replace_for_test([&] {
        ++writes;
        return true;
    });
    // Answers are taken box by box: news twice for the good list, then spam, refused as too short
    // for the bad list, and then cheap pills.
    view.input_answers = {"news", "news", "spam", "cheap pills"};
    view.on_show = [&] {
        EXPECT_EQ(view.items[ListKind::good], (std::vector<std::string>{"Alpha club", "weekly news"}));
        custom.add_phrase(ListKind::good);
        custom.add_phrase(ListKind::good);
        custom.add_phrase(ListKind::bad);  // too short, then a good one
        // The bad list now reads cheap pills, then bad phrase 0 to 3, so index 4 is bad phrase 3
        // and the later index 3 is bad phrase 2.
        view.selection[ListKind::bad] = 4;
        custom.list_clicked(ListKind::bad);
        EXPECT_TRUE(view.remove_on[ListKind::bad]);
        custom.remove_phrase(ListKind::bad);
        view.selection[ListKind::bad] = 3;
        custom.remove_phrase(ListKind::bad);
        custom.ok();
    };
    custom.show();
    EXPECT_EQ(view.messages, std::vector<std::string>{kBadPhraseTooShort});
    EXPECT_EQ(view.inputs[0].title, kAddGoodPhraseTitle);
    EXPECT_EQ(view.inputs[2].prompt, kAddBadPhrasePrompt);
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(writes, 1);
    // Both copies of news stay on top in the order added, above the stored entries in sorted
    // order.
    EXPECT_EQ(stored(NumberedList::known_good_phrases),
              (std::vector<std::string>{"news", "news", "Alpha club", "weekly news"}));
    EXPECT_EQ(stored(NumberedList::known_bad_phrases),
              (std::vector<std::string>{"cheap pills", "bad phrase 0", "bad phrase 1"}));
    // Four keys existed and three entries remain: key 3 is overwritten rather than deleted, while
    // key 4 is never created.
    EXPECT_EQ(store.get_setting("KnownBadPhrases", "3"), "0") << "the freed key is marked free";
    EXPECT_FALSE(store.has_setting("KnownBadPhrases", "4"));
}

TEST_F(CustomFiltersTest, CancelStoresNothingAndAnEmptyListHasNoRemove) {
    ASSERT_TRUE(write_numbered_list(store, NumberedList::known_bad_phrases, {"only one"}));
    const std::string before = test::read_file(store.path());
    view.input_answers = {"another phrase"};
    view.on_show = [&] {
        EXPECT_FALSE(view.remove_on[ListKind::bad]);
        view.selection[ListKind::bad] = 0;
        custom.list_clicked(ListKind::bad);
        custom.remove_phrase(ListKind::bad);
        EXPECT_TRUE(view.items[ListKind::bad].empty());
        // Emptying the list disables Remove again.
        EXPECT_FALSE(view.remove_on[ListKind::bad]);
        custom.add_phrase(ListKind::good);
        custom.cancel();
    };
    custom.show();
    EXPECT_EQ(view.closes, 1);
    // The file stays byte for byte as it was, though a phrase was added before the cancel.
    EXPECT_EQ(test::read_file(store.path()), before);
}

TEST_F(CustomFiltersTest, AFailedWriteKeepsTheDialogOpen) {
    store.set_before_replace_for_test([] { return false; });
    view.input_answers = {"some phrase"};
    view.on_show = [&] {
        custom.add_phrase(ListKind::good);
        custom.ok();
    };
    custom.show();
    EXPECT_EQ(view.closes, 0);
    ASSERT_EQ(view.messages.size(), 1u);
    // rfind at position 0 checks only that the message starts with the not-saved text, leaving
    // room for detail after it.
    EXPECT_EQ(view.messages[0].rfind(kMsgPhrasesNotSaved, 0), 0u);
}

}  // namespace
}  // namespace qf
