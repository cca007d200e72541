// The ready notice shows every line of its texts, with the normal font and a larger one, within
// the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "platform/gui/screen_fit.h"
#include "setup/gui/first_run_windows.h"

namespace qf {
namespace {

// Runs four cases: the tray note hidden or shown, each at the normal font size and at one and a
// half times it.
TEST(ReadyNotice, EveryLineShowsAtNormalAndLargerFonts) {
    const QFont normal = QApplication::font();
    for (const bool without_tray : {false, true})
        for (const double scale : {1.0, 1.5}) {
            SCOPED_TRACE(scale);
            SCOPED_TRACE(without_tray ? "without a tray" : "with a tray");
            QFont font = normal;
            // Scales the application's normal size, so a 10 pt font becomes 15 pt in the larger
            // case.
            font.setPointSizeF(normal.pointSizeF() * scale);
            QApplication::setFont(font);
            ReadyNotice notice("", nullptr, "help/index.html", [](const std::string&) {});
            if (without_tray) notice.tell_where_without_tray();
            notice.show();
            // Lets the notice lay itself out before any size is read.
            QApplication::processEvents();
            const QSize room = screen_room(&notice);
            EXPECT_LE(notice.width(), room.width());
            EXPECT_LE(notice.height(), room.height());
            for (QLabel* l : notice.findChildren<QLabel*>()) {
                // Only labels that wrap and are shown can lose lines to a short height, so the
                // others are skipped.
                if (!l->wordWrap() || !l->isVisibleTo(&notice)) continue;
                // A label shorter than the height it needs at its width would cut off its last
                // lines.
                EXPECT_GE(l->height(), l->heightForWidth(l->width())) << l->objectName().toStdString();
            }
            QPushButton* ok = notice.findChild<QPushButton*>("cmdOK");
            ASSERT_NE(ok, nullptr);
            EXPECT_TRUE(notice.rect().contains(ok->geometry()));
            notice.hide();
        }
    // Puts the application's font back, so later tests start from the normal size.
    QApplication::setFont(normal);
}

}  // namespace
}  // namespace qf
