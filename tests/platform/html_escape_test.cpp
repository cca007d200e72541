/*
 * Checks that html_escape turns the five markup characters into references and NUL into the
 * replacement-character reference, and keeps every other byte, valid UTF-8 or not.
 */
#include "platform/html_escape.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using namespace std::string_literals;

TEST(HtmlEscapeTest, MarkupCharactersBecomeReferencesAndOtherBytesStay) {
    EXPECT_EQ(html_escape("a<b>&'\"c"), "a&lt;b&gt;&amp;&#39;&quot;c");
    EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
    EXPECT_EQ(html_escape("x\0y"s), "x&#65533;y");
    EXPECT_EQ(html_escape("\x0e\r\n\xff\x80 \xc3\xbc"s), "\x0e\r\n\xff\x80 \xc3\xbc"s);
}

}  // namespace
}  // namespace qf
