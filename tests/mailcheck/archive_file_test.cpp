#include "mailcheck/archive_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "check_rig.h"
#include "core/message_id.h"
#include "spam_folder.h"

namespace qf {
namespace {

using test::read_file;
using test::write_file;

std::string every_byte_value() {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    return all;
}

TEST(ArchiveCodecTest, EveryByteValueComesBackExactly) {
    const std::string all = every_byte_value();
    for (const std::string& source : {all, all + all + "\r\n", std::string("\r\n"), std::string("\n\n\r"),
                                      std::string(), std::string("From: a\r\n\r\nbody\r\n")}) {
        const std::string file = encode_archive(source);
        ASSERT_TRUE(is_encoded_archive(file));
        EXPECT_EQ(decode_archive(file), source);
        EXPECT_EQ(archive_message_source(file), source);
    }
    // Every byte changes, so nothing of the message can be read in the file as it lies on disk.
    const std::string file = encode_archive(all);
    const std::string stored = file.substr(kEncodedArchiveNotice.size() + 2, 256);
    for (int i = 0; i < 256; ++i) EXPECT_NE(stored[static_cast<size_t>(i)], all[static_cast<size_t>(i)]) << i;
}

TEST(ArchiveCodecTest, FileLayoutIsNoticeLineShiftedMessageAndLineBreak) {
    const std::string file = encode_archive("AB");
    const std::string shifted = {static_cast<char>('A' + kArchiveShift),
                                 static_cast<char>('B' + kArchiveShift)};
    EXPECT_EQ(file, std::string(kEncodedArchiveNotice) + "\r\n" + shifted + "\r\n");
    EXPECT_EQ(kEncodedArchiveNotice,
              "File encoded by Quillfen.  Use Quillfen to restore this message if you need access to its "
              "contents.");
}

TEST(ArchiveCodecTest, OnlyTheFirstLineMarksTheEncodedForm) {
    struct Case {
        std::string file;
        bool encoded;
    };
    for (const Case& c :
         {Case{"From: x\r\n\r\nThis file was encoded by Quillfen.\r\n", false},
          Case{"Subject: encoded by Quillfen\r\n\r\nbody", true},  // a first line is a first line
          Case{"encoded by quillfen\r\n", false},                  // exact case
          Case{"", false}, Case{encode_archive("x"), true}}) {
        EXPECT_EQ(is_encoded_archive(c.file), c.encoded) << c.file;
    }
    const std::string plain = "From: x\r\n\r\nencoded by Quillfen\r\n";
    EXPECT_EQ(archive_message_source(plain), plain);
}

TEST(ArchiveCodecTest, ReadersDecodeOnlyTheStartWhenTheyAskForALimit) {
    const std::string source(10000, 'q');
    const std::string file = encode_archive(source);
    EXPECT_EQ(decode_archive(file, 8000), source.substr(0, 8000));
    EXPECT_EQ(decode_archive(file, 20000), source);
    // A notice line with a bare LF (not the writer's) is still skipped by its line break, not by a count.
    std::string other = "Mail encoded by Quillfen\n" + file.substr(kEncodedArchiveNotice.size() + 2);
    EXPECT_EQ(decode_archive(other), source);
}

class ArchiveFileTest : public test::SpamFolderTest {
  protected:
    ArchiveFileTest() {
        m.message.message_id = "srv_idqf_uniq42";
        m.message.message_raw = "From: spammer@example.com\r\nSubject: buy\r\n\r\nbody \xff bytes\r\n";
        m.message.message_raw.push_back('\0');  // kept as it came
    }
};

TEST_F(ArchiveFileTest, PlainFormIsTheMessageSourceAsReceived) {
    ASSERT_EQ(write_archive_file(m), 0);
    EXPECT_EQ(read_file(spam_file("srv_idqf_uniq42.eml")), m.message.message_raw);
    EXPECT_EQ(spam_files(), std::vector<std::string>{"srv_idqf_uniq42.eml"});
    struct stat st {};
    ASSERT_EQ(::stat(spam_file("srv_idqf_uniq42.eml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ArchiveFileTest, MessageWithAttachmentsIsEncoded) {
    m.message.attachment_count = 2;
    ASSERT_EQ(write_archive_file(m), 0);
    const std::string file = read_file(spam_file("srv_idqf_uniq42.eml"));
    EXPECT_TRUE(file.starts_with(std::string(kEncodedArchiveNotice) + "\r\n"));
    EXPECT_EQ(decode_archive(file), m.message.message_raw);
}

TEST_F(ArchiveFileTest, AnExistingArchiveIsNeverReplaced) {
    write_file(spam_file("srv_idqf_uniq42.eml"), "older message");
    write_file(spam_file("srv_idqf_uniq7.eml"), "another older message");
    t.random = test::ScriptedRandom({0.00007, 0.00012});  // draws 7 (taken too), then 12
    ASSERT_EQ(write_archive_file(m), 0);
    EXPECT_EQ(m.message.message_id, "srv_idqf_uniq12");
    EXPECT_EQ(read_file(spam_file("srv_idqf_uniq42.eml")), "older message");
    EXPECT_EQ(read_file(spam_file("srv_idqf_uniq7.eml")), "another older message");
    EXPECT_EQ(read_file(spam_file("srv_idqf_uniq12.eml")), m.message.message_raw);
    EXPECT_EQ(spam_files().size(), 3u);
    EXPECT_TRUE(
        logged("Archive file srv_idqf_uniq42.eml exists already - keeping it, this message becomes "
               "srv_idqf_uniq7"));
}

// The check takes an archive's name at once and writes the file later, away from its own work.
TEST_F(ArchiveFileTest, APreparedArchiveKeepsItsNameUntilWrittenAndNeverReplacesAFile) {
    write_file(spam_file("srv_idqf_uniq42.eml"), "older message");
    t.random = test::ScriptedRandom({0.00012, 0.00013, 0.00014});
    ArchiveNames names(spam);
    PreparedArchive first;
    ASSERT_EQ(prepare_archive_file(m, names, first), 0);
    EXPECT_EQ(m.message.message_id, "srv_idqf_uniq12") << "the name on disk is taken";
    EXPECT_TRUE(spam_files() == std::vector<std::string>{"srv_idqf_uniq42.eml"}) << "nothing written yet";

    // The same message again before the first is written: it takes that archive over.
    m.message.message_id = "srv_idqf_uniq42";
    PreparedArchive again;
    ASSERT_EQ(prepare_archive_file(m, names, again), 0);
    EXPECT_EQ(m.message.message_id, "srv_idqf_uniq12");
    EXPECT_EQ(again.path, first.path);
    EXPECT_TRUE(again.data.empty());

    // Another message under a name another file takes before the write: that file stays.
    const std::string first_source = m.message.message_raw;
    m.message.message_raw = "Subject: other\r\n\r\nother body\r\n";
    m.message.message_id = "srv_idqf_uniq50";
    PreparedArchive other;
    ASSERT_EQ(prepare_archive_file(m, names, other), 0);
    EXPECT_EQ(m.message.message_id, "srv_idqf_uniq50");
    write_file(other.path, "someone else's file");

    const std::vector<ArchiveOutcome> out = write_prepared_archives({first, again, other}, spam);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].in_place && out[0].error.empty()) << out[0].error;
    EXPECT_TRUE(out[1].in_place && out[1].error.empty()) << out[1].error;
    EXPECT_FALSE(out[2].in_place);
    EXPECT_FALSE(out[2].error.empty());
    EXPECT_EQ(read_file(spam_file("srv_idqf_uniq12.eml")), first_source);
    EXPECT_EQ(read_file(spam_file("srv_idqf_uniq42.eml")), "older message");
    EXPECT_EQ(read_file(spam_file("srv_idqf_uniq50.eml")), "someone else's file");
    EXPECT_EQ(spam_files().size(), 3u) << "no staged file is left behind";

    // A write that fails (the disk is full) puts nothing in place.
    m.message.message_raw = std::string(50000, 'x');
    m.message.message_id = "srv_idqf_uniq60";
    PreparedArchive big;
    ASSERT_EQ(prepare_archive_file(m, names, big), 0);
    std::vector<ArchiveOutcome> full;
    {
        test::FileSizeLimit limit(4096);
        full = write_prepared_archives({big}, spam);
    }
    ASSERT_EQ(full.size(), 1u);
    EXPECT_FALSE(full[0].in_place);
    EXPECT_FALSE(full[0].error.empty());
    EXPECT_EQ(spam_files().size(), 3u);
}

TEST_F(ArchiveFileTest, FailuresWriteNothingAndSaySo) {
    // Spam folder missing.
    m.settings.spam_bin = dir.file("missing");
    EXPECT_NE(write_archive_file(m), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    m.settings.spam_bin = spam;

    // Disk full halfway through the message: no file under any name.
    m.message.message_raw = std::string(50000, 'x');
    {
        test::FileSizeLimit full(4096);
        EXPECT_NE(write_archive_file(m), 0);
    }
    EXPECT_TRUE(spam_files().empty());
    EXPECT_TRUE(logged_starting("Error - could not write the archive file: "));

    // Ids that could leave the spam folder or are not the writer's own.
    for (const char* id :
         {"../escapeqf_uniq1", "a/bqf_uniq1", "noid", "..", "", "spaceqf_uniq1 ", "qf_uniq1234567"}) {
        m.message.message_id = id;
        EXPECT_NE(write_archive_file(m), 0) << id;
    }
    // Nothing to archive.
    m.message.message_id = "emptyqf_uniq1";
    m.message.message_raw.clear();
    EXPECT_NE(write_archive_file(m), 0);
    EXPECT_TRUE(spam_files().empty());
}

// Whatever a spam message holds, every reader gets it back from its archive as it came: a first
// line that carries the mark of the encoded form makes the writer use that form.
TEST_F(ArchiveFileTest, EveryReaderGetsTheMessageBackWhateverItsFirstLine) {
    struct Case {
        const char* name;
        std::string raw;
        bool encoded;  // the form the file must have
    };
    const std::string notice(kEncodedArchiveNotice);
    const Case cases[] = {
        {"mark in a first header line", "X-Note: encoded by Quillfen\r\nSubject: hi\r\n\r\nbody\r\n", true},
        {"the writer's own notice line", notice + "\r\nnot shifted at all\r\n", true},
        {"mark before a bare line feed", "Subject: encoded by Quillfen\nbody\n", true},
        {"one line without a line break", "encoded by Quillfen", true},
        {"mark in the second line", "Subject: hi\r\nX-Note: encoded by Quillfen\r\n\r\nbody\r\n", false},
        {"mark in the body", "Subject: hi\r\n\r\nThis file was encoded by Quillfen.\r\n", false},
        {"mark in other case", "Subject: Encoded By Quillfen\r\n\r\nbody\r\n", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.message.message_id = "caseqf_uniq" + std::to_string(++n);
        m.message.message_raw = c.raw;
        m.message.attachment_count = 0;
        ASSERT_EQ(write_archive_file(m), 0);
        EXPECT_EQ(m.message.message_id, "caseqf_uniq" + std::to_string(n));
        const std::string file = read_file(spam_file(m.message.message_id + ".eml"));
        EXPECT_EQ(archive_message_source(file), c.raw);
        EXPECT_EQ(is_encoded_archive(file), c.encoded);
        if (c.encoded)
            EXPECT_EQ(file, encode_archive(c.raw));
        else
            EXPECT_EQ(file, c.raw);
    }
    EXPECT_TRUE(
        logged("The first line of this message reads like the mark of an encoded archive - writing it "
               "encoded"));
    EXPECT_EQ(spam_files().size(), std::size(cases));
}

// A check ended between the archive's rename and the message's record leaves the archive behind,
// and the next check meets the message again under a new number: the archive that is there is
// the message's archive, in whichever form it was written.
TEST_F(ArchiveFileTest, AnArchiveOfTheSameMessageIsTakenOver) {
    struct Case {
        const char* name;
        std::string left_behind;  // the file an earlier check wrote
        int16_t attachments;
    };
    const std::string raw = m.message.message_raw;
    const Case cases[] = {
        {"plain", raw, 0},
        {"encoded", encode_archive(raw), 3},
        // The form does not matter, only what is read back.
        {"encoded, message now counted without attachments", encode_archive(raw), 0},
        {"plain, message now counted with attachments", raw, 1},
    };
    // Looked for in the folder itself, and in the names a check read at its start.
    for (const bool listed : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (listed ? ", names read before" : ""));
            for (const auto& name : spam_files()) std::filesystem::remove(spam_file(name));
            write_file(spam_file("other_idqf_uniq3.eml"), raw);  // the same bytes from another server id
            write_file(spam_file("srv_idqf_uniq9.eml"),
                       "another message");  // another message, same server id
            write_file(spam_file("srv_idqf_uniq77.eml"), c.left_behind);
            m.message.message_id = "srv_idqf_uniq42";
            m.message.attachment_count = c.attachments;
            ArchiveNames names(m.settings.spam_bin);
            ASSERT_EQ(write_archive_file(m, listed ? &names : nullptr), 0);
            EXPECT_EQ(m.message.message_id, "srv_idqf_uniq77");
            EXPECT_EQ(spam_files(), (std::vector<std::string>{"other_idqf_uniq3.eml", "srv_idqf_uniq77.eml",
                                                              "srv_idqf_uniq9.eml"}));
            EXPECT_EQ(read_file(spam_file("srv_idqf_uniq77.eml")), c.left_behind);
            EXPECT_TRUE(logged(
                "Archive file srv_idqf_uniq77.eml already holds this message - keeping it, this message "
                "becomes srv_idqf_uniq77"));
        }

    // The file the message's own id names, when it holds the message, is kept as it is.
    for (const auto& name : spam_files()) std::filesystem::remove(spam_file(name));
    write_file(spam_file("srv_idqf_uniq42.eml"), raw);
    m.message.message_id = "srv_idqf_uniq42";
    m.message.attachment_count = 0;
    ASSERT_EQ(write_archive_file(m), 0);
    EXPECT_EQ(m.message.message_id, "srv_idqf_uniq42");
    EXPECT_EQ(spam_files(), std::vector<std::string>{"srv_idqf_uniq42.eml"});

    // A server id that holds the marker itself: its last one ends the server id.
    write_file(spam_file("aqf_uniq3qf_uniq9.eml"), raw);
    m.message.message_id = "aqf_uniq3qf_uniq42";
    ASSERT_EQ(write_archive_file(m), 0);
    EXPECT_EQ(m.message.message_id, "aqf_uniq3qf_uniq9");
    EXPECT_EQ(spam_files().size(), 2u);
    ArchiveNames names(m.settings.spam_bin);
    m.message.message_id = "aqf_uniq3qf_uniq43";
    ASSERT_EQ(write_archive_file(m, &names), 0);
    EXPECT_EQ(m.message.message_id, "aqf_uniq3qf_uniq9");
    // A file written under the names kept is found by the next message of its server id.
    for (const auto& name : spam_files()) std::filesystem::remove(spam_file(name));
    ArchiveNames fresh(m.settings.spam_bin);
    m.message.message_id = "bqf_uniq1";
    ASSERT_EQ(write_archive_file(m, &fresh), 0);
    m.message.message_id = "bqf_uniq2";
    ASSERT_EQ(write_archive_file(m, &fresh), 0);
    EXPECT_EQ(m.message.message_id, "bqf_uniq1");
    EXPECT_EQ(spam_files(), std::vector<std::string>{"bqf_uniq1.eml"});
}

// Only a regular file named exactly for the message's server id and read back as the message is
// taken over; anything else leaves the writer to write the message a file of its own.
TEST_F(ArchiveFileTest, OnlyAnArchiveOfThisVeryMessageIsTakenOver) {
    const std::string raw = m.message.message_raw;
    std::string one_byte_changed = raw;
    one_byte_changed[5] = 'X';
    std::string marked = "X-Note: encoded by Quillfen\r\n" + raw;
    struct Case {
        const char* name;
        std::string server_id;  // cleaned, as it stands before "qf_uniq"
        std::string file_name;
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {"same size, one byte changed", "srv_id", "srv_idqf_uniq5.eml", one_byte_changed, raw},
        {"a longer server id", "srv_id", "srv_idXqf_uniq5.eml", raw, raw},
        {"a shorter server id", "srv_idX", "srv_idqf_uniq5.eml", raw, raw},
        {"a server id that holds the marker", "aqf_uniq3", "aqf_uniq7.eml", raw, raw},
        {"no number", "srv_id", "srv_idqf_uniq.eml", raw, raw},
        {"seven digits", "srv_id", "srv_idqf_uniq1234567.eml", raw, raw},
        {"letters after the number", "srv_id", "srv_idqf_uniq5x.eml", raw, raw},
        {"another extension", "srv_id", "srv_idqf_uniq5.eml.bak", raw, raw},
        {"extension in capitals", "srv_id", "srv_idqf_uniq5.EML", raw, raw},
        {"no extension", "srv_id", "srv_idqf_uniq5", raw, raw},
        {"a staged copy", "srv_id", ".qf-abcdef.tmp", raw, raw},
        {"the encoded form of another message", "srv_id", "srv_idqf_uniq5.eml",
         encode_archive(one_byte_changed), raw},
        // Written plain by an older writer: every reader decodes it, so it does not hold the message.
        {"a plain file read back decoded", "srv_id", "srv_idqf_uniq5.eml", marked, marked},
    };
    int n = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& name : spam_files()) std::filesystem::remove(spam_file(name));
        write_file(spam_file(c.file_name), c.file);
        m.message.message_raw = c.message;
        m.message.attachment_count = 0;
        m.message.message_id = c.server_id + "qf_uniq" + std::to_string(++n);
        const std::string id = m.message.message_id;
        ASSERT_EQ(write_archive_file(m), 0);
        EXPECT_EQ(m.message.message_id, id);
        EXPECT_EQ(read_file(spam_file(c.file_name)), c.file);
        EXPECT_EQ(archive_message_source(read_file(spam_file(id + ".eml"))), c.message);
        EXPECT_EQ(spam_files().size(), 2u);
    }

    // A symbolic link or a folder by the archive's name is not an archive file.
    for (const auto& name : spam_files()) std::filesystem::remove(spam_file(name));
    m.message.message_raw = raw;
    write_file(dir.file("elsewhere.eml"), raw);
    std::filesystem::create_symlink(dir.file("elsewhere.eml"), spam_file("srv_idqf_uniq5.eml"));
    std::filesystem::create_directory(spam_file("srv_idqf_uniq6.eml"));
    m.message.message_id = "srv_idqf_uniq200";
    ASSERT_EQ(write_archive_file(m), 0);
    EXPECT_EQ(m.message.message_id, "srv_idqf_uniq200");
    EXPECT_EQ(read_file(spam_file("srv_idqf_uniq200.eml")), raw);
}

// The check after one that was ended between two spam messages' archives and their records: the
// messages are still on the server and unrecorded, their archives lie in the spam folder. Each is
// recorded, listed, reported and deleted under the archive it already has.
TEST(ArchiveTakeOverTest, TheNextCheckRecordsEachMessageUnderItsEarlierArchive) {
    test::FakeCheckRig rig;
    test::FakeMailbox& box = rig.account(1, "alice",
                                         {test::plain_message("hello"), test::plain_message("cheap SPAM"),
                                          test::message_with_attachment("SPAM file")});
    box.uidls = {"uid1", "uid<2>", "uid3"};
    const std::vector<std::string> sent = box.messages;
    const test::CheckFolder& folder = rig.folder;
    write_file(folder.spam + "/uid_2_qf_uniq77.eml", sent[1]);
    write_file(folder.spam + "/uid3qf_uniq5.eml", encode_archive(sent[2]));

    rig.cycle.check_mail();

    EXPECT_EQ(box.messages, std::vector<std::string>{sent[0]});
    EXPECT_EQ(folder.archives(), (std::vector<std::string>{"uid3qf_uniq5.eml", "uid_2_qf_uniq77.eml"}));
    EXPECT_EQ(folder.archive("uid_2_qf_uniq77.eml"), sent[1]);
    EXPECT_EQ(folder.archive("uid3qf_uniq5.eml"), encode_archive(sent[2]));
    EXPECT_EQ(folder.spam_ids(), (std::vector<std::string>{"uid_2_qf_uniq77", "uid3qf_uniq5"}));
    ASSERT_EQ(rig.fakes.list.rows.size(), 2U);
    EXPECT_EQ(rig.fakes.list.rows[0].text, "uid3qf_uniq5");
    EXPECT_EQ(rig.fakes.list.rows[1].text, "uid_2_qf_uniq77");
    const auto report = folder.report_lines();
    ASSERT_EQ(report.size(), 2U);
    EXPECT_NE(report[0].find("quillfen://uid_2_qf_uniq77\""), std::string::npos) << report[0];
    EXPECT_NE(report[1].find("quillfen://uid3qf_uniq5\""), std::string::npos) << report[1];
    EXPECT_TRUE(folder.logged(
        "Archive file uid_2_qf_uniq77.eml already holds this message - keeping it, this message becomes "
        "uid_2_qf_uniq77"));
}

TEST(MessageIdTest, CompletionAndArchiveIds) {
    EXPECT_EQ(clean_server_id("a<b>c*d|e/f\\g?h:i\"j"), "a_b_c_d_e_f_g_h_i_j");
    EXPECT_EQ(complete_message_id("a_b", 0), "a_bqf_uniq0");
    EXPECT_EQ(with_uniq_number("xqf_uniqyqf_uniq55", 9), "xqf_uniqyqf_uniq9");
    test::ScriptedRandom random({0.0, 0.999999, 0.125, 0.0000126});
    EXPECT_EQ(draw_uniq_number(random), 0);
    EXPECT_EQ(draw_uniq_number(random), 100000);
    EXPECT_EQ(draw_uniq_number(random), 12500);
    EXPECT_EQ(draw_uniq_number(random), 1);
    for (const char* id : {"abcqf_uniq1", "x1f2qf_uniq100000", "a.b-c_d~e!#$%&'()+,;=@[]^`{}qf_uniq0"})
        EXPECT_TRUE(is_archive_id(id)) << id;
    for (const char* id : {"abc", "abcqf_uniq", "abcqf_uniq1x", "a bqf_uniq1", "a\tqf_uniq1",
                           "\xc3\xa9qf_uniq1", "a:bqf_uniq1", "a\\bqf_uniq1"})
        EXPECT_FALSE(is_archive_id(id)) << id;
}

}  // namespace
}  // namespace qf
