/*
 * Checks how the site's base address is chosen and used. QUILLFEN_WEB_BASE replaces the built-in
 * address only when it holds an http(s) address with a host and no query, with any trailing slash
 * dropped. web_base_is_offline treats a host named "invalid", or ending in ".invalid", as offline,
 * and does the same for a text that is no usable address. web_address joins a base and a path with
 * a single slash.
 */
#include "platform/web_base.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace qf {
namespace {

// Sets QUILLFEN_WEB_BASE for one test and puts back what was there.
class WebBaseEnv {
  public:
    WebBaseEnv()
        : had_(qEnvironmentVariableIsSet("QUILLFEN_WEB_BASE")), saved_(qgetenv("QUILLFEN_WEB_BASE")) {}
    // Puts back the saved value, or removes the variable if it was unset, so later tests see the
    // environment as it was.
    ~WebBaseEnv() { had_ ? qputenv("QUILLFEN_WEB_BASE", saved_) : qunsetenv("QUILLFEN_WEB_BASE"); }
    void set(const char* v) { qputenv("QUILLFEN_WEB_BASE", v); }
    void unset() { qunsetenv("QUILLFEN_WEB_BASE"); }

  private:
    // Needed because qgetenv gives an empty array both for an unset variable and for one set to
    // "", so it alone cannot tell them apart.
    bool had_;
    QByteArray saved_;
};

TEST(WebBaseTest, EnvironmentOverridesTheBuiltInAddressOnlyWithARealSiteAddress) {
    WebBaseEnv env;
    env.unset();
    EXPECT_EQ(web_base(), QUILLFEN_WEB_BASE_DEFAULT);

    env.set("http://127.0.0.1:8123/site/");
    // The trailing slash is dropped from the address.
    EXPECT_EQ(web_base(), "http://127.0.0.1:8123/site");
    EXPECT_FALSE(web_site_offline());

    // Each of these falls back to the built-in address as a whole: empty, a scheme other than
    // http(s), no scheme, no host, or a query.
    for (const char* bad : {"", "ftp://h.example", "not a url", "file:///etc", "http://", "http://h/?q=1"}) {
        SCOPED_TRACE(bad);
        env.set(bad);
        EXPECT_EQ(web_base(), QUILLFEN_WEB_BASE_DEFAULT);
    }
}

TEST(WebBaseTest, OfflineWhileTheSiteIsUnderTheReservedInvalidName) {
    // Case and a trailing dot are ignored, while "invalid" only as a first label (invalid.example)
    // stays online.
    const std::pair<const char*, bool> cases[] = {
        {"https://quillfen.invalid", true},
        {"https://QUILLFEN.INVALID.", true},
        {"https://invalid", true},
        {"", true},
        {"mailto:x@y", true},
        {"https://quillfen.example", false},
        {"http://127.0.0.1:9", false},
        {"https://invalid.example", false},
    };
    for (const auto& [base, offline] : cases) {
        SCOPED_TRACE(base);
        EXPECT_EQ(web_base_is_offline(base), offline);
    }
}

TEST(WebBaseTest, AddressesJoinBaseAndPathWithOneSlash) {
    // One slash sits on each side of the join and only one is kept.
    EXPECT_EQ(web_address("https://h.example/", "/problem2.php"), "https://h.example/problem2.php");
    EXPECT_EQ(web_address("https://h.example/qf", "/crash.gif"), "https://h.example/qf/crash.gif");
}

}  // namespace
}  // namespace qf
