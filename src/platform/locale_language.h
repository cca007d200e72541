// The language of the user's locale, in English ("English", "German", ...), which decides whether
// the rules written for English-speaking mailboxes run.
#pragma once

#include <QLocale>
#include <string>

namespace qf {

// The C/POSIX locale (LANG=C, C.UTF-8, POSIX, or none set) speaks English: its texts are English.
std::string locale_language_name(const QLocale& locale);
std::string system_language_name();

}  // namespace qf
