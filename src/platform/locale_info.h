// What the program takes from the user's locale: the language's name and the weekday names.
#pragma once

#include <string>

namespace qf {

// The full English name of the default locale's language ("English", "German", ...).
std::string system_language_name();

// The system's weekday name for day number `n` (1 to 7) counted from the system's own first day
// of the week. The report days are built and compared with this one function, so a report day
// is the same whatever the first day of the week is.
std::string system_weekday_name(int n);

}  // namespace qf
