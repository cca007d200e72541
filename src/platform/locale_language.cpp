/*
 * Names a locale's language in English; the C locale counts as English, and the system locale goes
 * through the same check.
 */
#include "platform/locale_language.h"

namespace qf {

std::string locale_language_name(const QLocale& locale) {
    if (locale.language() == QLocale::C) return "English";
    return QLocale::languageToString(locale.language()).toStdString();
}

std::string system_language_name() { return locale_language_name(QLocale::system()); }

}  // namespace qf
