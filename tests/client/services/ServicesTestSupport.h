#pragma once

#include "framework/fs/Prefix.h"
#include "framework/time/Clock.h"
#include "framework/ui/MessageBox.h"
#include "tests/support/TestEnvironment.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A test of the client's services: local time at UTC+8, message boxes recorded instead of shown,
// and the real clock restored afterwards.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        fw::SetMessageBoxHook([this](const CString& text, const CString&, UINT) {
            boxes.push_back(text.Str());
            return IDOK;
        });
    }

    void TearDown() override {
        fw::SetMessageBoxHook(nullptr);
        fw::SetTimeSource(nullptr);
    }

    // Fixes the wall clock at a local time of UTC+8.
    static void SetNow(int year, int month, int day, int hour, int minute, int second) {
        struct tm fields {};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        fields.tm_isdst = -1;
        std::int64_t seconds = mktime(&fields);
        fw::SetTimeSource([seconds] { return seconds * 1'000'000'000; });
    }

    static std::string DataHost(const std::string& name) {
        return fw::ToHostPath("C:\\ProgramData\\diduzi\\") + name;
    }

    std::vector<std::string> boxes;
};
