/*
 * Checks that locale_language_name gives English for the C and POSIX locales, with or without a
 * charset suffix, and each other locale's own language.
 */
#include "platform/locale_language.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(LocaleLanguageTest, TheCLocaleSpeaksEnglishAndOthersTheirOwnLanguage) {
    struct Case {
        const char* locale;
        const char* language;
    };
    for (const Case& c : {Case{"C", "English"}, Case{"C.UTF-8", "English"}, Case{"POSIX", "English"},
                          Case{"en_US.UTF-8", "English"}, Case{"en_AU", "English"},
                          Case{"de_DE.UTF-8", "German"}, Case{"fr_FR", "French"}}) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(locale_language_name(QLocale(QString::fromLatin1(c.locale))), c.language);
    }
    // QLocale::c() is built directly rather than from a name, so it is checked apart from the
    // table.
    EXPECT_EQ(locale_language_name(QLocale::c()), "English");
}

}  // namespace
}  // namespace qf
