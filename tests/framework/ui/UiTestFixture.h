#pragma once

#include "framework/loop/MessageLoop.h"
#include "framework/ui/CWnd.h"
#include "framework/ui/MessageBox.h"
#include "framework/ui/display/Display.h"
#include "framework/ui/display/DisplaySetup.h"

#include <gtest/gtest.h>

// Every UI test runs with the message loop on the test's thread and no display, and leaves no
// loop behind.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fw::StartMessageLoop());
        fw::InitDisplay(fw::DisplayMode::Headless);
    }

    void TearDown() override {
        fw::SetMessageBoxHook(nullptr);
        fw::EndDisplay();
        fw::EndMessageLoop();
    }

    // Serves the loop until the condition holds, also when a worker changes it; a generous limit
    // turns a fault into a failure rather than a hang.
    static bool RunUntil(const std::function<bool()>& condition) {
        return fw::RunLoopUntil(condition, 10000, 2);
    }
};
