// Dotted address texts as the relay-address and URL checks read them.
#include "scoring/address_text.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(AddressTextTest, SplitsAtTheFirstThreeDots) {
    struct Case {
        const char* text;
        DottedParts parts;
    };
    const Case cases[] = {
        {"192.0.2.7", {"192", "0", "2", "7"}},
        {"1.2.3.4.5", {"1", "2", "3", "4.5"}},
        {"1.2.3", {"1", "2", "", ""}},  // c is the text before a third dot: there is none
        {"abcdef", {"", "", "", "def"}},
        {"7\r\n\tby.2.0.192", {"7\r\n\tby", "2", "0", "192"}},
        {"", {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        const DottedParts p = split_dotted(c.text);
        EXPECT_EQ(p.a, c.parts.a) << c.text;
        EXPECT_EQ(p.b, c.parts.b) << c.text;
        EXPECT_EQ(p.c, c.parts.c) << c.text;
        EXPECT_EQ(p.d, c.parts.d) << c.text;
    }
}

TEST(AddressTextTest, NumbersAndReversedTexts) {
    struct Case {
        const char* text;
        double number;
        const char* reversed;
    };
    const Case cases[] = {
        {"192.0.2.7", 192.0 * 16777216 + 2 * 256 + 7, "7.2.0.192"},
        {"157.100.0.1", 157.0 * 16777216 + 100 * 65536 + 1, "1.0.100.157"},
        {"1.2.3.4.5", 16777216.0 + 2 * 65536 + 3 * 256 + 4.5, "4.5.3.2.1"},
        {"", 0, ""},
        {"1.2.3.256", 0, ""},
        {"300.1.2.3", 0, ""},
        {"999.1.1.1", 0, ""},
        {"1.2.3", 16777216.0 + 2 * 65536, "..2.1"},
        {"01.02.03.04", 16777216.0 + 2 * 65536 + 3 * 256 + 4, "04.03.02.01"},
        {"192.0.2.7 helo=x", 192.0 * 16777216 + 2 * 256 + 7, "7 helo=x.2.0.192"},
        {"2001:db8::1", 1, "1:db8::1..."},  // no dot: d is the text after its first three characters
        {"1.2.3.x4", 16777216.0 + 2 * 65536 + 3 * 256, "x4.3.2.1"},
        // Numbers too long for any octet, and forms a general number reader would accept.
        {"1.2.3.99999999999999999999999", 0, ""},
        {"1.2.3.1e5", 16777216.0 + 2 * 65536 + 3 * 256 + 1, "1e5.3.2.1"},
        {"1.2.3.inf", 16777216.0 + 2 * 65536 + 3 * 256, "inf.3.2.1"},
        {"1.2.3.-4", 16777216.0 + 2 * 65536 + 3 * 256, "-4.3.2.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ip_to_number(c.text), c.number) << c.text;
        EXPECT_EQ(reverse_ip(c.text), c.reversed) << c.text;
    }
}

TEST(AddressTextTest, PlainAddressesAreFourCanonicalOctets) {
    for (const char* good : {"192.0.2.7", "0.0.0.0", "255.255.255.255", "10.1.2.3"})
        EXPECT_TRUE(is_plain_ipv4(good)) << good;
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "999.1.1.1", "01.02.03.04", "1.2.3.256", "1.2.3.4 ", " 1.2.3.4", "1..2.3",
          "1.2.3.", "2001:db8::1", "1.2.3.4\r\n", "1.2.3.0004", "a.b.c.d"})
        EXPECT_FALSE(is_plain_ipv4(bad)) << bad;
}

}  // namespace
}  // namespace qf
