#pragma once

#include "framework/loop/MessageLoop.h"

#include <gtest/gtest.h>

// Every loop test runs the message loop on the test's thread and leaves no loop behind.
class LoopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fw::StartMessageLoop()); }
    void TearDown() override { fw::EndMessageLoop(); }

    // Serves the loop until the condition holds, also when a worker changes it; a generous limit
    // turns a fault into a failure rather than a hang.
    static bool RunUntil(const std::function<bool()>& condition) {
        return fw::RunLoopUntil(condition, 10000, 2);
    }
};
