// A message's From as the spam list shows it: names without the header's quoting, encoded words
// decoded even where the sending program put them inside quotes; anything that does not read as
// addresses is shown as it stands.
#include "platform/sender_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qf
