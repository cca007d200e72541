/*
 * Reads the language and weekday names from Qt's system locale.
 */
#include "platform/locale_info.h"

#include <QLocale>

namespace qf {

std::string system_language_name() {
    return QLocale::languageToString(QLocale::system().language()).toStdString();
}

std::string system_weekday_name(int n) {
    if (n < 1 || n > 7) return {};
    const QLocale locale = QLocale::system();
    const int first = static_cast<int>(locale.firstDayOfWeek());  // Monday = 1 .. Sunday = 7
    // With Sunday first (7), n=1 gives (6+0)%7+1 = 7, Sunday, and n=2 gives 1, Monday.
    const int day = (first - 1 + n - 1) % 7 + 1;
    return locale.dayName(day, QLocale::LongFormat).toStdString();
}

}  // namespace qf
