// The known-bad-sender rule with its bounce rules, scored on its own, and how long a reading of the
// lists holds.
#include "scoring/known_lists.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/numbered_lists.h"
#include "core/program_state.h"
#include "mailcheck/message_texts.h"
#include "platform/settings_store.h"
#include "scoring/prepared_search.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

class KnownListsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m.store = &store;
        m.account.users_email = "me@home.test";
        m.message.message_from = "Sender <sender@else.test>";
        m.message.message_text = "a note";
        m.message.message_raw = "Subject: x\r\n\r\na note";
    }

    // One call of the rule on the message as it stands; the points it added.
    int32_t bad_sender_points(const std::string& sender) {
        fill_search_text(m);
        m.message.spam_index = 0;
        m.message.purge_flag = false;
        const PreparedSearchScope prepared(m);
        check_knownbad_senders(m, sender);
        return m.message.spam_index;
    }

    test::TestMain t;
    Main& m = t.m;
    test::TempDir dir;
    SettingsStore store{dir.file("settings.ini")};
};

TEST_F(KnownListsTest, BounceSubjectsAreComparedWithCase) {
    m.settings.kill_backscatter = true;
    struct Case {
        const char* subject;
        const char* sender;
        int32_t points;
    };
    const Case cases[] = {
        {"failure notice", "administrator@relay.test", 3000},
        {"failure notice", "ADMINISTRATOR@relay.test", 3000},
        {"failure notice", "admin@relay.test", 0},
        {"Failure notice", "administrator@relay.test", 0},
        {"Undeliverable - Recipient does not exist", "x@relay.test", 3000},
        {"Unable to process your message", "x@relay.test", 3000},
        {"Mail delivery problems - user unknown", "x@relay.test", 3000},
        {"Mail could not be delivered", "x@relay.test", 3000},
        {"Mail could not be delivered.", "x@relay.test", 0},
        {"Returned Mail: Error During Delivery", "x@relay.test", 3000},
        {"Returned mail: see transcript for details", "x@relay.test", 3000},
        {"returned mail: see transcript for details", "x@relay.test", 0},
        {"Returned mail:", "x@relay.test", 0},
        {"Undeliverable: hello", "x@relay.test", 3000},
        {"Undeliverable Mail: hello", "x@relay.test", 3000},
        {"MESSAGE NOT DELIVERED: hello", "x@relay.test", 3000},
        {"Message not delivered: hello", "x@relay.test", 0},
        {"hello", "postmaster@relay.test", 10000},
        {"hello", "Mailer-Daemon@relay.test", 10000},
        {"Returned mail: x", "MAILER-DAEMON@relay.test", 13000},
        {"hello", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subject) + " / " + c.sender);
        m.message.message_subject = c.subject;
        EXPECT_EQ(bad_sender_points(c.sender), c.points);
        EXPECT_EQ(m.message.purge_flag, c.points >= 10000);
    }
}

TEST_F(KnownListsTest, BouncePhrasesInTheBodyMarkForPurging) {
    m.settings.kill_backscatter = true;
    m.message.message_subject = "hello";
    for (const char* phrase :
         {"Google Groups: No such group", "Return-Path: <MAILER-DAEMON", "return-path: <postmaster"}) {
        SCOPED_TRACE(phrase);
        m.message.message_raw = std::string(phrase) + "@x>\r\n\r\nbody";
        EXPECT_EQ(bad_sender_points("x@relay.test"), 3000);
        EXPECT_TRUE(m.message.purge_flag);
    }
    m.settings.kill_backscatter = false;
    EXPECT_EQ(bad_sender_points("postmaster@relay.test"), 0);
    EXPECT_FALSE(m.message.purge_flag);
}

TEST_F(KnownListsTest, BadSendersAndBounceRulesAddUp) {
    ASSERT_TRUE(
        write_numbered_list(store, NumberedList::known_bad_senders, {"relay.test", "daemon", "mailr"}));
    m.settings.kill_backscatter = true;
    m.message.message_subject = "Undeliverable: hi";
    // Two list entries (the domain and the 6-character one; the 5-character one is ignored), the
    // daemon sender and the subject.
    EXPECT_EQ(bad_sender_points("mailer-daemon@relay.test"), 10000 + 10000 + 10000 + 3000);
}

// A hand-edited or imported list may hold an empty entry: it counts for nothing, and the entries
// after it still count.
TEST_F(KnownListsTest, AnEmptyEntryIsTooShortAndTheListGoesOn) {
    ASSERT_TRUE(store.update([](SettingsData& d) {
        d.set("KnownSenders", "0", "");
        d.set("KnownSenders", "1", "friend.test");
        d.set("KnownSenders", "2", "!zz");
        d.set("KnownBadSenders", "0", "");
        d.set("KnownBadSenders", "1", "");
        d.set("KnownBadSenders", "2", "spammer.test");
    }));
    EXPECT_TRUE(search_known_senders(m, "a@friend.test", true));
    EXPECT_FALSE(search_known_senders(m, "a@other.test", true)) << "the empty entry matches nothing";
    EXPECT_EQ(bad_sender_points("x@spammer.test"), 10000);
    EXPECT_TRUE(m.message.purge_flag);
    EXPECT_EQ(bad_sender_points("x@other.test"), 0);
}

// The check reads the lists once (its outer scope), and each message (an inner scope) reads them
// again only when the settings changed meanwhile, in this program or in another one.
TEST_F(KnownListsTest, AScopeHoldsOneReadingOfTheListsUntilTheStoreChanges) {
    std::optional<KnownListsScope> outer(std::in_place, m);
    const std::shared_ptr<KnownLists> first = m.schedule.known_lists;
    {
        const KnownListsScope inner(m);
        EXPECT_EQ(m.schedule.known_lists, first) << "nothing changed: no new reading";
    }
    ASSERT_TRUE(add_to_numbered_list(store, NumberedList::known_senders, "friend.test"));
    EXPECT_FALSE(search_known_senders(m, "a@friend.test", true)) << "a message keeps its reading";
    {
        const KnownListsScope inner(m);  // the next message
        EXPECT_TRUE(search_known_senders(m, "a@friend.test", true));
    }
    const std::shared_ptr<KnownLists> second = m.schedule.known_lists;
    {
        const KnownListsScope inner(m);
        EXPECT_EQ(m.schedule.known_lists, second);
    }

    // Another process adds a sender (a sender request), replacing the file.
    SettingsStore other(store.path());
    ASSERT_TRUE(add_to_numbered_list(other, NumberedList::known_senders, "other.test"));
    {
        const KnownListsScope inner(m);
        EXPECT_TRUE(search_known_senders(m, "b@other.test", true));
    }

    // A change elsewhere in the settings: read again, the same lists serve on.
    const std::shared_ptr<KnownLists> third = m.schedule.known_lists;
    ASSERT_TRUE(other.save_setting("Profile1", "checked_before", "yes"));
    {
        const KnownListsScope inner(m);
        EXPECT_EQ(m.schedule.known_lists, third) << "equal lists keep their prepared tables";
    }

    outer.reset();
    EXPECT_EQ(m.schedule.known_lists, nullptr);
    EXPECT_TRUE(search_known_senders(m, "a@friend.test", true)) << "outside a scope the store is read";
}

TEST_F(KnownListsTest, WithoutAStoreTheListsAreEmpty) {
    m.store = nullptr;
    m.settings.kill_backscatter = false;
    EXPECT_FALSE(search_known_senders(m, "anyone@anywhere.test", true));
    EXPECT_EQ(bad_sender_points("anyone@anywhere.test"), 0);
}

}  // namespace
}  // namespace qf
