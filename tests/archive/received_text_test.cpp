// The interception time as the spam list shows it: the day and minute the index holds, written as
// the user's locale writes days, dates and times; a text not in the index's form stays as it is.
#include "archive/received_text.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(ReceivedText, FollowsTheLocale) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale uk(QLocale::English, QLocale::UnitedKingdom);
    const QLocale de(QLocale::German, QLocale::Germany);
    const QLocale sv(QLocale::Swedish, QLocale::Sweden);
    const QLocale fr(QLocale::French, QLocale::France);
    const struct {
        const char* stored;
        QLocale locale;
        const char* shown;
    } cases[] = {
        {"Tue 12/15 10:31 AM ", us, "Tue 12/15 10:31\u202FAM"},
        {"Tue 12/15 10:31 PM ", uk, "Tue 15/12 22:31"},
        {"Di. 12/15 10:31 PM ", de, "Di. 15.12. 22:31"},
        {"Mon 6/2 12:05 AM ", de, "Mo. 02.06. 00:05"},
        {"Mon 6/2 12:05 PM ", de, "Mo. 02.06. 12:05"},
        {"tis 2/29 9:00 AM ", sv, "tis 02-29 09:00"},
        // The day in the user's language, whichever language the check wrote it in.
        {"Tue 12/15 12:14 PM ", de, "Di. 15.12. 12:14"},
        {"Sun 1/3 8:00 AM ", de, "So. 03.01. 08:00"},
        {"Tuesday 12/15 12:14 PM ", de, "Di. 15.12. 12:14"},
        {"tue 12/15 12:14 PM ", sv, "tis 12-15 12:14"},
        {"Di. 12/15 10:31 PM ", us, "Tue 12/15 10:31\u202FPM"},
        {"Di. 12/15 10:31 PM ", fr, "mar. 15/12 22:31"},
        {"tis 12/15 10:31 PM ", de, "Di. 15.12. 22:31"},
        // A name no language gives a day keeps its words.
        {"Xyz 12/15 10:31 PM ", de, "Xyz 15.12. 22:31"},
        // The AM/PM text of the locale that wrote it, in any case.
        {"Di. 12/15 10:31 pm ", de, "Di. 15.12. 22:31"},
        // Not the index's form: as it stands.
        {"yesterday", de, "yesterday"},
        {"Tue 13/15 10:31 AM ", de, "Tue 13/15 10:31 AM "},
        {"Tue 12/15 13:31 AM ", de, "Tue 12/15 13:31 AM "},
        {"Tue 12/15 10:31 noon ", de, "Tue 12/15 10:31 noon "},
        {"", de, ""},
        {"Mon 6/2 9:05 AM ", QLocale::c(), "Mon 6/2 9:05 AM "},
    };
    for (const auto& c : cases) {
        // Locales differ in the blank before AM/PM; compare without caring which blank it is.
        QString shown = shown_received(c.stored, c.locale);
        QString expected = QString::fromUtf8(c.shown);
        shown.replace(QChar(0x202F), QLatin1Char(' '));
        expected.replace(QChar(0x202F), QLatin1Char(' '));
        EXPECT_EQ(shown.toStdString(), expected.toStdString())
            << c.stored << " " << c.locale.name().toStdString();
    }
}

TEST(ReceivedText, DateFormatLosesOnlyTheYear) {
    EXPECT_EQ(date_format_without_year(QLocale(QLocale::English, QLocale::UnitedStates)), "M/d");
    EXPECT_EQ(date_format_without_year(QLocale(QLocale::German, QLocale::Germany)), "dd.MM.");
    EXPECT_EQ(date_format_without_year(QLocale(QLocale::Swedish, QLocale::Sweden)), "MM-dd");
    for (const QLocale& l : {QLocale(QLocale::Japanese), QLocale(QLocale::Korean),
                             QLocale(QLocale::Hungarian), QLocale(QLocale::French)}) {
        const QString f = date_format_without_year(l);
        EXPECT_FALSE(f.contains(QLatin1Char('y'))) << l.name().toStdString();
        EXPECT_TRUE(f.contains(QLatin1Char('d')) && f.contains(QLatin1Char('M'))) << l.name().toStdString();
        const QString t = time_format_without_seconds(l);
        EXPECT_FALSE(t.contains(QLatin1Char('s'))) << l.name().toStdString();
        EXPECT_TRUE(t.contains(QLatin1Char('m'))) << l.name().toStdString();
    }
}

}  // namespace
}  // namespace qf
