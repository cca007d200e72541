/*
 * Checks that twips turn into pixels with halves rounded to even, and that a WindowSizeTable keeps
 * one record per window: it sets a window's four limits on registering, clears them on removal,
 * and leaves all else as it was when the window removed is unknown.
 */
#include "core/window_limits.h"

#include <gtest/gtest.h>

#include "support/shell_fakes.h"

namespace qf {
namespace {

TEST(WindowLimitsTest, TwipsBecomePixelsWithHalvesToEven) {
    struct Case {
        int32_t twips;
        double tpp;
        int32_t px;
    };
    // Halves go to the even pixel: 22/4 = 5.5 gives 6 and 18/4 = 4.5 gives 4, while 7000/15 =
    // 466.67 simply rounds to 467.
    for (const Case c : {Case{7000, 15, 467}, Case{6120, 15, 408}, Case{37000, 15, 2467}, Case{33000, 15, 2200},
                         Case{7570, 15, 505}, Case{5000, 15, 333}, Case{22, 4, 6}, Case{18, 4, 4}, Case{30, 4, 8},
                         Case{7000, 7.5, 933}}) {
        EXPECT_EQ(twips_to_pixels(c.twips, c.tpp), c.px) << c.twips << " at " << c.tpp;
    }
}

TEST(WindowLimitsTest, AWindowIsRegisteredOnceAndRemovingAnUnknownOneChangesNothing) {
    WindowSizeTable table;
    test::FakeWindow main_window;
    test::FakeWindow preview;
    set_window_size_limits(table, main_window, kMainMinWidth, kMainMinHeight, kMainMaxWidth, kMainMaxHeight);
    EXPECT_EQ(main_window.limits, (std::vector<int>{467, 408, 2467, 2200}));
    // A second registration keeps the first record and its limits, so limits[0] stays 467.
    set_window_size_limits(table, main_window, 1, 1, 2, 2);
    EXPECT_EQ(table.records.size(), 1u) << "never twice";
    EXPECT_EQ(main_window.limits[0], 467);

    // The preview is not registered yet.
    remove_window_size_limits(table, preview);
    EXPECT_EQ(table.records.size(), 1u);

    set_window_size_limits(table, preview, kPreviewMinWidth, kPreviewMinHeight, kPreviewMaxWidth, kPreviewMaxHeight);
    EXPECT_EQ(preview.limits, (std::vector<int>{505, 333, 1200, 1133}));
    remove_window_size_limits(table, preview);
    EXPECT_TRUE(preview.limits.empty());
    ASSERT_EQ(table.records.size(), 1u);
    EXPECT_EQ(table.records[0].form, &main_window);
    EXPECT_EQ(main_window.limits.size(), 4u);
    // A window removed may be registered again.
    set_window_size_limits(table, preview, kPreviewMinWidth, kPreviewMinHeight, kPreviewMaxWidth, kPreviewMaxHeight);
    EXPECT_EQ(table.records.size(), 2u);
}

}  // namespace
}  // namespace qf
