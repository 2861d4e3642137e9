/*
 * Parses the test flags, then gives each test its own temporary prefix before running all tests.
 */
#include <gtest/gtest.h>

namespace testenv {
void RegisterEnvironment();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testenv::RegisterEnvironment();
    return RUN_ALL_TESTS();
}
