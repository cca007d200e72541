// The time a spam message was intercepted, as the spam list shows it. The message index keeps it
// as the check wrote it, "ddd m/d h:mm AMPM " (month before day, a 12-hour clock); the list shows
// the same day and minute the way the user's locale writes dates and times.
#pragma once

#include <QLocale>
#include <QString>
#include <string_view>

namespace qf {

// `locale`'s short date form without its year ("M/d", "dd.MM.", "MM-dd" ...): the index does not
// keep the year.
QString date_format_without_year(const QLocale& locale);

// `locale`'s short time form without seconds: the index keeps the minute.
QString time_format_without_seconds(const QLocale& locale);

// `received` as `locale` writes it: the day in the locale's own short name (the stored name may be
// English or another language's; one that names no day stays as it is), the date in the locale's
// order without a year, the time in its short form ("Di. 15.12. 22:31" in German, "Tue 12/15
// 10:31 PM" in US English). A text not in the index's form, and any text under the C locale (whose
// texts are the program's own English ones), is shown as it stands.
QString shown_received(std::string_view received, const QLocale& locale);

}  // namespace qf
