// A message's From as the spam list shows it: names without the header's quoting, encoded words
// decoded even where the sending program put them inside quotes; anything that does not read as
// addresses is shown as it stands.
#include "platform/sender_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qf
