// A message's From as the spam list shows it: names without the header's quoting, encoded words
// decoded even where the sending program put them inside quotes; anything that does not read as
// addresses is shown as it stands.
#include "platform/sender_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/gmime_support.h"

namespace qf {
namespace {

TEST(SenderText, ShowsNamesAndAddressesAsRead) {
    const struct {
        std::string from, shown;
    } cases[] = {
        {"\"Dr. Smith\" <clinic@weight-loss.example>", "Dr. Smith <clinic@weight-loss.example>"},
        {"deals@cheap-pills.example", "deals@cheap-pills.example"},
        {"<deals@cheap-pills.example>", "deals@cheap-pills.example"},
        {"\"=?UTF-8?Q?M=C3=BCller?=\" <m@x.example>", "M\xC3\xBCller <m@x.example>"},
        {"Anna <a@x.example>, \"Bo, Jr.\" <b@x.example>", "Anna <a@x.example>, Bo, Jr. <b@x.example>"},
        {"  matthias_haase@mail.example  ", "matthias_haase@mail.example"},
        // Not addresses throughout: as it stands.
        {"<i>Evil</i> <evil@x.example>", "<i>Evil</i> <evil@x.example>"},
        {"Just a name", "Just a name"},
        {"", ""},
        {std::string("a\0b@x.example", 13), std::string("a\0b@x.example", 13)},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_sender(c.from), c.shown) << c.from;
}

// The address reader loses memory on a bracketed domain followed by a comment that never closes;
// such a comment is closed at the end of the text before the text is read (which reads it as it
// would be read anyway), and no other text is touched.
TEST(SenderText, ACommentLeftOpenAfterABracketedDomainIsClosedFirst) {
    const struct {
        std::string text, closed;
    } cases[] = {
        {"m@[x](", "m@[x]()"},
        {"m@[x] (c", "m@[x] (c)"},
        {"m@[1.2.3.4]\t((nested", "m@[1.2.3.4]\t((nested))"},
        {"m@[x] (a \\) b", "m@[x] (a \\) b)"},
        {"m@[x](c)", "m@[x](c)"},
        {"m@x (c", "m@x (c"},
        {"\"[x]\" (c", "\"[x]\" (c"},
        {"m@[x (c", "m@[x (c"},
        {"Name (c <m@[x]>", "Name (c <m@[x]>"},
        {"\"n\" <b@x>, f@[x](>,g@[y](", "\"n\" <b@x>, f@[x](>,g@[y]())"},
        {"m@[](m@[\\", "m@[](m@[\\ )"},
        {std::string("m@[x](\0(", 8), "m@[x]()"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(with_trailing_comment_closed(c.text), c.closed);
    }
    // Read as the closed text is.
    EXPECT_EQ(shown_sender("Sender <s@[10.0.0.1]>, m@[x] (never closed"),
              shown_sender("Sender <s@[10.0.0.1]>, m@[x] (never closed)"));
}

// The open comments are found in one pass over the text; it finds what reading every comment that
// follows a "]" on its own to the end of the text finds, for every short text of the characters
// that matter (and a long one reads in time proportional to its length: see the fuzz target
// list_texts and bench/crafted_mail_bench).
TEST(SenderText, OpenCommentsAreFoundAsCommentByCommentReadingFindsThem) {
    const auto comment_by_comment = [](const std::string& text) {
        const std::string read(text.c_str());
        size_t open = 0;
        for (size_t i = 0; i < read.size(); ++i) {
            if (read[i] != ']') continue;
            size_t p = i + 1;
            while (p < read.size() && (read[p] == ' ' || read[p] == '\t' || read[p] == '\r' || read[p] == '\n')) ++p;
            if (p == read.size() || read[p] != '(') continue;
            size_t depth = 1;
            for (size_t q = p + 1; q < read.size() && depth > 0; ++q) {
                if (read[q] == '\\' && q + 1 < read.size())
                    ++q;
                else if (read[q] == '(')
                    ++depth;
                else if (read[q] == ')')
                    --depth;
            }
            open = std::max(open, depth);
        }
        std::string closed = read;
        if (open == 0) return closed;
        if (closed.back() == '\\') closed += ' ';
        return closed.append(open, ')');
    };
    const std::string alphabet = "]()\\ x";
    std::string text;
    size_t checked = 0;
    // Every text of up to seven of these characters.
    const auto all = [&](const auto& self, size_t length) -> void {
        ASSERT_EQ(with_trailing_comment_closed(text), comment_by_comment(text)) << text;
        ++checked;
        if (length == 7) return;
        for (const char c : alphabet) {
            text.push_back(c);
            self(self, length + 1);
            text.pop_back();
        }
    };
    all(all, 0);
    EXPECT_GT(checked, 300000U);
}

}  // namespace
}  // namespace qf
