#include "archive/received_text.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QTime>

namespace qf {

namespace {

// The day (Monday = 1 .. Sunday = 7) that `locale` names `name`, in its short or long form and in
// any letter case; 0 when it names none, or more than one.
int weekday_named_in(const QLocale& locale, const QString& name) {
    int found = 0;
    for (int day = 1; day <= 7; ++day) {
        for (const QLocale::FormatType form : {QLocale::ShortFormat, QLocale::LongFormat}) {
            if (locale.dayName(day, form).compare(name, Qt::CaseInsensitive) != 0) continue;
            if (found != 0 && found != day) return 0;
            found = day;
        }
    }
    return found;
}

// The short day names of every locale Qt knows, each with its day; a name that means different
// days in different languages is left out.
const QHash<QString, int>& day_names_of_all_locales() {
    static const QHash<QString, int> names = [] {
        QHash<QString, int> all;
        const QList<QLocale> locales =
            QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
        for (const QLocale& l : locales) {
            for (int day = 1; day <= 7; ++day) {
                const QString name = l.dayName(day, QLocale::ShortFormat).toCaseFolded();
                if (name.isEmpty()) continue;
                const auto it = all.constFind(name);
                if (it == all.constEnd()) {
                    all.insert(name, day);
                } else if (*it != day) {
                    all.insert(name, 0);
                }
            }
        }
        return all;
    }();
    return names;
}

// The day a stored day name means. The check wrote it in the locale it ran under: mostly this one
// or English, but the user may have changed languages since.
int stored_weekday(const QString& name, const QLocale& locale) {
    if (const int day = weekday_named_in(locale, name)) return day;
    if (const int day = weekday_named_in(QLocale(QLocale::English), name)) return day;
    return day_names_of_all_locales().value(name.toCaseFolded(), 0);
}

}  // namespace

QString date_format_without_year(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::ShortFormat);
    format.remove(QRegularExpression(QStringLiteral("y+")));
    // What stood between the year and the rest goes with it; a closing "." stays ("15.12.").
    const auto is_field = [](QChar c) { return c == QLatin1Char('d') || c == QLatin1Char('M'); };
    while (!format.isEmpty() && !is_field(format.front())) format.remove(0, 1);
    while (!format.isEmpty() && !is_field(format.back()) && format.back() != QLatin1Char('.')) format.chop(1);
    if (format.isEmpty()) format = QStringLiteral("M/d");
    return format;
}

QString time_format_without_seconds(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(QRegularExpression(QStringLiteral("[.:]?s+")));
    return format;
}

QString shown_received(std::string_view received, const QLocale& locale) {
    const QString stored = QString::fromUtf8(received.data(), static_cast<qsizetype>(received.size()));
    // The C locale's texts are the program's own English ones, as the index writes them.
    if (locale.language() == QLocale::C) return stored;
    static const QRegularExpression kForm(
        QStringLiteral("^\\s*(\\S+)\\s+(\\d{1,2})/(\\d{1,2})\\s+(\\d{1,2}):(\\d{2})\\s*(\\S*)\\s*$"));
    const QRegularExpressionMatch got = kForm.match(stored);
    if (!got.hasMatch()) return stored;
    const int month = got.captured(2).toInt();
    const int day = got.captured(3).toInt();
    const int hour12 = got.captured(4).toInt();
    const int minute = got.captured(5).toInt();
    const QString half = got.captured(6);
    // The check wrote the AM/PM text of its own locale: the English one or this one's.
    bool pm = false;
    if (half.compare(QStringLiteral("PM"), Qt::CaseInsensitive) == 0 ||
        (!locale.pmText().isEmpty() && half.compare(locale.pmText(), Qt::CaseInsensitive) == 0)) {
        pm = true;
    } else if (half.compare(QStringLiteral("AM"), Qt::CaseInsensitive) != 0 &&
               (locale.amText().isEmpty() || half.compare(locale.amText(), Qt::CaseInsensitive) != 0)) {
        return stored;
    }
    // A leap year, so that 2/29 is a date too.
    const QDate date(2000, month, day);
    if (!date.isValid() || hour12 < 1 || hour12 > 12 || minute > 59) return stored;
    const QTime time(hour12 % 12 + (pm ? 12 : 0), minute);
    // The day in this locale's words; a name no locale knows stays as the check wrote it.
    const QString stored_day = got.captured(1);
    const int weekday = stored_weekday(stored_day, locale);
    const QString day_name = weekday != 0 ? locale.dayName(weekday, QLocale::ShortFormat) : stored_day;
    return day_name + QLatin1Char(' ') + locale.toString(date, date_format_without_year(locale)) +
           QLatin1Char(' ') + locale.toString(time, time_format_without_seconds(locale));
}

}  // namespace qf
