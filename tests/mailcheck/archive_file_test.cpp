#include "mailcheck/archive_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mailcheck/message_id.h"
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
