// Wine's text registry: what the reader takes from a user.reg (texts with their escapes, numbers,
// data split over lines), what it refuses as a whole, and that a change rewrites only its own
// line and leaves a file that reads again.
#include "platform/wine_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace qf {
namespace {

// C++ escaping doubles each backslash: "\\\\" in the source is "\\" in the file, which the format
// reads as one backslash in a key name. The "Wide" line goes on to the next line through a
// backslash at its end. \x escapes are UTF-16 code units, and "Emoji" is a surrogate pair.
const std::string kUserReg =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\Microsoft\\\\Internet Account Manager\\\\Accounts\\\\00000001] 1700000000\n"
    "#time=1da1b2c3d4e5f60\n"
    "\"Account Name\"=\"Mail \\\"Home\\\" \\\\ \\x00fc\\x4e2d\"\n"
    "\"POP3 Server\"=\"pop.example.test\"\n"
    "\"SMTP Use Sicily\"=dword:00000001\n"
    "\"Wide\"=hex:70,00,6f,00,70,00,\\\n"
    "  2e,00,74,00,00,00\n"
    "\"Expand\"=str(2):\"%USERPROFILE%\\\\x\"\n"
    "\"WithNul\"=\"ab\\0cd\"\n"
    "@=\"default\"\n"
    "\n"
    "[Identities] 1700000001\n"
    "\"Default User ID\"=\"{11111111-2222-3333-4444-555555555555}\"\n"
    "\"Emoji\"=\"\\xd83d\\xde00\"\n"
    "\n"
    "[Software\\\\Other] 1700000002\n"
    "\"Keep\"=hex(7):61,00,00,00,00,00\n";

TEST(WineRegistry, ReadsTextsNumbersAndDataWithTheirEscapes) {
    WineRegistry reg;
    std::string error;
    ASSERT_TRUE(reg.parse(kUserReg, error)) << error;
    // Key lookups ignore case and take single backslashes, although the file doubles them.
    const std::string key = "software\\microsoft\\INTERNET account manager\\Accounts\\00000001";

    // Value names ignore case too.
    auto v = reg.value(key, "account name");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, kRegSz);
    EXPECT_EQ(v->text, "Mail \"Home\" \\ \xC3\xBC\xE4\xB8\xAD");
    EXPECT_EQ(reg.value(key, "POP3 Server")->text, "pop.example.test");
    v = reg.value(key, "SMTP Use Sicily");
    EXPECT_EQ(v->type, kRegDword);
    EXPECT_EQ(v->dword, 1U);
    v = reg.value(key, "Wide");
    EXPECT_EQ(v->type, kRegBinary);
    EXPECT_EQ(v->bytes, (std::vector<uint8_t>{0x70, 0, 0x6f, 0, 0x70, 0, 0x2e, 0, 0x74, 0, 0, 0}));
    EXPECT_EQ(reg.value(key, "Expand")->type, kRegExpandSz);
    EXPECT_EQ(reg.value(key, "Expand")->text, "%USERPROFILE%\\x");
    // \0 stays inside the text as a NUL, giving 5 bytes, not a text cut at "ab".
    EXPECT_EQ(reg.value(key, "WithNul")->text, std::string("ab\0cd", 5));
    // A "@" entry is the key's default value, looked up by the empty name.
    EXPECT_EQ(reg.value(key, "")->text, "default");
    // The surrogate pair \xd83d \xde00 joins into one four-byte UTF-8 character.
    EXPECT_EQ(reg.value("Identities", "Emoji")->text, "\xF0\x9F\x98\x80");
    // A type given as hex(7) keeps its number 7.
    EXPECT_EQ(reg.value("Software\\Other", "Keep")->type, 7U);
    // A missing value or a missing key both give an empty result, not an error.
    EXPECT_FALSE(reg.value(key, "Missing"));
    EXPECT_FALSE(reg.value("Software\\Nowhere", "Account Name"));
}

// A single damaged line makes the whole parse fail, and every failure must leave a non-empty
// error.
TEST(WineRegistry, RefusesAFileThatIsDamagedAnywhere) {
    const std::string head = "WINE REGISTRY Version 2\n[Software\\\\A] 1\n";
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"not a registry", "<?xml version=\"1.0\"?>\n<x/>\n"},
        {"text cut off", head + "\"Name\"=\"abc\n"},
        {"cut at the end of the file", head + "\"Name\"=\"abc"},
        {"data continued past the end", head + "\"Bin\"=hex:01,02,\\\n"},
        {"bad hex", head + "\"Bin\"=hex:0g\n"},
        {"bad number", head + "\"N\"=dword:xyz\n"},
        {"value name cut", head + "\"Na\n"},
        {"unknown form", head + "\"N\"=qword:1\n"},
        {"value before any key", "WINE REGISTRY Version 2\n\"N\"=\"v\"\n"},
        {"key without bracket", "WINE REGISTRY Version 2\n[Software\\\\A 1\n"},
    };
    for (const auto& c : cases) {
        // A fresh reader for each case, so no case sees what an earlier one read.
        WineRegistry reg;
        std::string error;
        EXPECT_FALSE(reg.parse(c.content, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(WineRegistry, ANumberChangeKeepsEveryOtherByteAndReadsAgain) {
    test::TempDir dir;
    const std::string path = dir.file("user.reg");
    test::write_file(path, kUserReg);
    // A mode other than the default, to check that save keeps the file's permissions.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    WineRegistry reg;
    std::string error;
    ASSERT_TRUE(reg.load(path, error)) << error;
    // An existing value, a new value in an existing key, a new key.
    reg.set_dword("SOFTWARE\\Microsoft\\Internet Account Manager\\Accounts\\00000001", "smtp use sicily", 0);
    // A new value in an existing key goes right after that key's last line, here after "Emoji".
    reg.set_dword("Identities", "Poll For Mail", 0xFFFFFFFF);
    // A new key is added at the end of the file, after a blank line, with its own header line.
    reg.set_dword("Software\\Microsoft\\Office\\9.0\\Outlook\\Options\\Mail", "Poll For Mail", 0);
    ASSERT_TRUE(reg.save(path, error)) << error;

    const std::string written = test::read_file(path);
    std::string expected = kUserReg;
    // The existing line is rewritten in place, with the number as eight lowercase hex digits.
    expected.replace(expected.find("\"SMTP Use Sicily\"=dword:00000001"),
                     std::string("\"SMTP Use Sicily\"=dword:00000001").size(),
                     "\"SMTP Use Sicily\"=dword:00000000");
    const std::string emoji_line = "\"Emoji\"=\"\\xd83d\\xde00\"\n";
    expected.insert(expected.find(emoji_line) + emoji_line.size(), "\"Poll For Mail\"=dword:ffffffff\n");
    // The original text with one line changed and one inserted must be an exact prefix of the
    // written file, which shows every other byte was kept.
    ASSERT_EQ(written.substr(0, expected.size()), expected);
    const std::string added = written.substr(expected.size());
    // Only the start of the header is checked, because its trailing number is not fixed by the
    // test.
    EXPECT_EQ(added.rfind("\n[Software\\\\Microsoft\\\\Office\\\\9.0\\\\Outlook\\\\Options\\\\Mail] ", 0), 0U)
        << added;
    EXPECT_NE(added.find("\n\"Poll For Mail\"=dword:00000000\n"), std::string::npos) << added;

    WineRegistry again;
    ASSERT_TRUE(again.load(path, error)) << error;
    EXPECT_EQ(again.value("Identities", "Poll For Mail")->dword, 0xFFFFFFFFU);
    EXPECT_EQ(again.value("Software\\Microsoft\\Office\\9.0\\Outlook\\Options\\Mail", "Poll For Mail")->dword,
              0U);
    // Data not touched by the changes still reads back whole: all 6 bytes.
    EXPECT_EQ(again.value("Software\\Other", "Keep")->bytes.size(), 6U);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640U);
}

TEST(WineRegistry, AFileLargerThanTheCapIsNotRead) {
    test::TempDir dir;
    const std::string path = dir.file("user.reg");
    {
        std::string big = "WINE REGISTRY Version 2\n[Software\\\\Big] 1\n";
        const std::string line = "\"Filler\"=\"" + std::string(1000, 'x') + "\"\n";
        while (big.size() <= size_t{50} * 1024 * 1024) big += line;
        test::write_file(path, big);
    }
    WineRegistry reg;
    std::string error;
    EXPECT_FALSE(reg.load(path, error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

}  // namespace
}  // namespace qf
