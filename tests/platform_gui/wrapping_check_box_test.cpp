// A tick box with a long caption wraps it instead of widening its window, and a window kept
// within the screen gives its wrapping texts the screen's width and the height they then need.
#include "platform/gui/wrapping_check_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "platform/gui/screen_fit.h"

namespace qf {
namespace {

const QString kLong = QStringLiteral(
    "Attempt to block messages with dangerous attachments and a great many other words that go on "
    "well past the width of any screen this program may open on (.EXE .PIF .VBS .BAT .SCR .COM)");

TEST(WrappingCheckBox, ShortCaptionsKeepOneLineLongOnesWrapAndGrowTaller) {
    WrappingCheckBox short_box(QStringLiteral("Monday"));
    QCheckBox plain(QStringLiteral("Monday"));
    EXPECT_EQ(short_box.sizeHint(), plain.sizeHint());
    EXPECT_EQ(short_box.text(), "Monday");

    WrappingCheckBox box(kLong);
    const QFontMetrics fm = box.fontMetrics();
    EXPECT_EQ(box.text(), kLong);
    // The caption asks for a readable line, not its whole length.
    EXPECT_LT(box.sizeHint().width(), fm.horizontalAdvance(kLong));
    EXPECT_LE(box.sizeHint().width(), fm.averageCharWidth() * (WrappingCheckBox::kPreferredChars + 10));
    EXPECT_GE(box.sizeHint().height(), box.heightForWidth(box.sizeHint().width()));
    // Narrower is taller; the narrowest still holds the longest word.
    const int wide = box.heightForWidth(fm.horizontalAdvance(kLong) + 100);
    const int narrow = box.heightForWidth(box.minimumSizeHint().width());
    EXPECT_EQ(wide, plain.sizeHint().height());
    EXPECT_GT(narrow, wide + 3 * fm.lineSpacing());
    EXPECT_GE(box.minimumSizeHint().width(), fm.horizontalAdvance(QStringLiteral("attachments")));
}

TEST(WrappingCheckBox, ClickOnTheWrappedCaptionTicksTheBox) {
    QDialog window;
    auto* layout = new QVBoxLayout(&window);
    auto* box = new WrappingCheckBox(kLong, &window);
    layout->addWidget(box);
    window.resize(box->minimumSizeHint().width() + 40, 10);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_GT(box->height(), 2 * box->fontMetrics().lineSpacing());
    // Far right and near the bottom: on a wrapped line, away from the box itself.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 5, box->height() - 5));
    EXPECT_TRUE(box->isChecked());
}

// With the normal font, one half again as large and twice as large, the window is as wide as the screen's
// room at most, its tick box wraps to the width it gets, and its button stays inside.
TEST(KeepFittedToScreen, WindowKeepsWithinTheScreenAndItsTextsWrapToIt) {
    const QFont normal = QApplication::font();
    for (const double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        QFont font = normal;
        font.setPointSizeF(normal.pointSizeF() * scale);
        QDialog window;
        window.setFont(font);
        auto* layout = new QVBoxLayout(&window);
        auto* row = new QHBoxLayout;
        auto* first = new WrappingCheckBox(kLong, &window);
        auto* second = new WrappingCheckBox(kLong + kLong, &window);
        row->addWidget(first);
        row->addWidget(second);
        layout->addLayout(row);
        auto* ok = new QPushButton(QStringLiteral("OK"), &window);
        layout->addWidget(ok);
        keep_fitted_to_screen(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
        const QSize room = screen_room(&window);
        EXPECT_LE(window.width(), room.width());
        EXPECT_LE(window.height(), room.height());
        for (WrappingCheckBox* box : {first, second}) {
            EXPECT_GE(box->height(), box->heightForWidth(box->width()));
        }
        EXPECT_TRUE(window.rect().contains(ok->geometry()));
        // The window follows its contents: a longer caption makes it taller, within the room.
        const int before = window.height();
        first->setText(kLong + kLong + kLong);
        QApplication::processEvents();
        EXPECT_GE(window.height(), std::min(before + 1, room.height()));
        EXPECT_LE(window.height(), room.height());
        // And a shorter one makes it smaller again: the fixed size it was given does not hold it.
        const QSize longer = window.size();
        first->setText(QStringLiteral("Short"));
        second->setText(QStringLiteral("Short"));
        QApplication::processEvents();
        EXPECT_LT(window.width(), longer.width());
        EXPECT_LT(window.height(), longer.height());
    }
}

}  // namespace
}  // namespace qf
