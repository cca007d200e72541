#include "archive/received_text.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

namespace qf {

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
    return got.captured(1) + QLatin1Char(' ') + locale.toString(date, date_format_without_year(locale)) +
           QLatin1Char(' ') + locale.toString(time, time_format_without_seconds(locale));
}

}  // namespace qf
