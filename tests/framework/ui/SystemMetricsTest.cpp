/*
 * Checks, with no display, the dialog base units the framework derives from a font's point size,
 * and the frame that AdjustWindowRectEx adds for each window style. It also checks the fixed
 * screen, border and icon metrics that GetSystemMetrics answers.
 */
#include "framework/ui/display/SystemMetrics.h"

#include "framework/ui/DialogTemplate.h"

#include <gtest/gtest.h>

// Without a display: the fixed screen and the frame rule every window of the framework follows.

TEST(DialogUnitsTest, BaseUnitsFollowThePointSize) {
    struct Case {
        int points;
        LONG cx;
        LONG cy;
    };
    // Each case pairs a point size with its expected horizontal and vertical base units, for
    // example 9 points giving 7 by 15; the point size is streamed so a failure names its case.
    for (Case c : {Case{8, 6, 13}, Case{9, 7, 15}, Case{12, 9, 20}}) {
        SIZE base = fw::DialogBaseUnits(fw::DialogFont{c.points, "MS Shell Dlg"});
        EXPECT_EQ(base.cx, c.cx) << c.points;
        EXPECT_EQ(base.cy, c.cy) << c.points;
    }
}

TEST(SystemMetricsTest, FramesMatchTheLayoutRule) {
    struct Case {
        DWORD style;
        DWORD exStyle;
        LONG extraWidth;
        LONG extraHeight;
    };
    for (Case c : {Case{WS_POPUP | WS_CAPTION, 0, 4, 23 + 4}, Case{WS_POPUP, WS_EX_DLGMODALFRAME, 4, 4},
                   Case{WS_OVERLAPPEDWINDOW, 0, 8, 23 + 8}, Case{WS_POPUP | WS_BORDER, 0, 2, 2},
                   Case{WS_CHILD, 0, 0, 0}}) {
        // The client area is 960 by 540, so subtracting those sizes leaves only what the frame
        // added; for example, WS_OVERLAPPEDWINDOW must add 8 to the width and 23 + 8 to the
        // height.
        RECT rect{10, 10, 970, 550};
        ASSERT_TRUE(AdjustWindowRectEx(&rect, c.style, FALSE, c.exStyle));
        EXPECT_EQ(rect.right - rect.left - 960, c.extraWidth) << std::hex << c.style;
        EXPECT_EQ(rect.bottom - rect.top - 540, c.extraHeight) << std::hex << c.style;
    }
    EXPECT_EQ(GetSystemMetrics(SM_CXBORDER), 1);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
}
