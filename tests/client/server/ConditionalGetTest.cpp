#include "tests/client/server/ServerFixture.h"

#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The server's cache on tmpfs, which keeps every date a file time holds (ext4 keeps 1901 to 2446
// only), so that the dates the server writes for the oldest and newest files are really seen.
class ConditionalGetTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        std::string root = fw::ToHostPath(CacheRootPath);
        while (!root.empty() && root.back() == '/') {
            root.pop_back();
        }
        char shared[] = "/dev/shm/diduzi-dates-XXXXXX";
        if (mkdtemp(shared) != nullptr) {
            tmpfs_ = shared;
            std::filesystem::remove_all(root);
            std::filesystem::create_directory_symlink(tmpfs_, root);
        }
    }

    void TearDown() override {
        ServerTest::TearDown();
        if (!tmpfs_.empty()) {
            std::filesystem::remove_all(tmpfs_);
        }
    }

    // The value of a header of a reply; empty when it has none.
    static std::string HeaderOf(const std::string& reply, const std::string& name) {
        std::string label = "\r\n" + name + ": ";
        size_t start = reply.find(label);
        if (start == std::string::npos) {
            return std::string();
        }
        start += label.size();
        return reply.substr(start, reply.find("\r\n", start) - start);
    }

    static std::string StatusOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

    std::string tmpfs_;
};

struct DatedFile {
    const char* zone;
    // The file's last write time, seconds since 1970 UTC.
    std::int64_t seconds;
    const char* name;
    // The status of a GET that sends the file's Last-Modified back as If-Modified-Since.
    int status = 304;
};

// Every date the server writes as a file's Last-Modified, sent back as If-Modified-Since, answers
// 304: ordinary dates, those around 1970 that are before it in UTC or in local time, those
// around the edges of 32-bit times, the earliest and latest a date can be written with, and those
// older than a file time holds (written as its earliest date). Dates after 9999 are written with
// a fifth digit that no date form carries, and a date that the local clocks skipped by half an
// hour is not one of the zone: both answer 200.
const DatedFile kDatedFiles[] = {
    {"UTC", 784111777, "1994-11-06 08:49:37"},
    {"Asia/Shanghai", 784111777, "1994-11-06 08:49:37"},
    {"UTC", 1772361000, "2026-03-01 10:30:00"},
    {"Asia/Shanghai", 1772361000, "2026-03-01 10:30:00"},
    {"America/New_York", 1772361000, "2026-03-01 10:30:00"},
    {"UTC", 0, "1970-01-01 00:00:00"},
    {"Asia/Shanghai", 0, "1970-01-01 00:00:00"},
    {"UTC", -43200, "1969-12-31 12:00:00"},
    {"Asia/Shanghai", -43200, "1969-12-31 12:00:00"},
    {"UTC", 10800, "1970-01-01 03:00:00"},
    {"Asia/Shanghai", 10800, "1970-01-01 03:00:00"},
    {"America/New_York", 10800, "1970-01-01 03:00:00"},
    {"UTC", -616852800, "1950-06-15 12:00:00"},
    {"Asia/Shanghai", -616852800, "1950-06-15 12:00:00"},
    {"UTC", -2147483648, "1901-12-13 20:45:52"},
    {"UTC", -2147461200, "1901-12-14 03:00:00"},
    {"Asia/Shanghai", -2147461200, "1901-12-14 03:00:00"},
    {"UTC", -2208988800, "1900-01-01 00:00:00"},
    {"Asia/Shanghai", -2208988800, "1900-01-01 00:00:00"},
    {"UTC", -2208988801, "1899-12-31 23:59:59"},
    {"Asia/Shanghai", -2208988801, "1899-12-31 23:59:59"},
    {"UTC", -3786825600, "1850-01-01 00:00:00"},
    {"Asia/Shanghai", -3786825600, "1850-01-01 00:00:00"},
    {"UTC", -11644473600, "1601-01-01 00:00:00"},
    {"Asia/Shanghai", -11644473600, "1601-01-01 00:00:00"},
    {"UTC", -14831769600, "1500-01-01 00:00:00"},
    {"Asia/Shanghai", -14831769600, "1500-01-01 00:00:00"},
    {"UTC", 2147483647, "2038-01-19 03:14:07"},
    {"UTC", 7258118400, "2200-01-01 00:00:00"},
    {"Asia/Shanghai", 7258118400, "2200-01-01 00:00:00"},
    {"UTC", 32535215999, "3000-12-31 23:59:59"},
    {"Asia/Shanghai", 32535215999, "3000-12-31 23:59:59"},
    {"UTC", 32535216000, "3001-01-01 00:00:00"},
    {"UTC", 253402214400, "9999-12-31 00:00:00"},
    {"Asia/Shanghai", 253402214400, "9999-12-31 00:00:00"},
    {"UTC", 253402300799, "9999-12-31 23:59:59"},
    {"Asia/Shanghai", 253402300799, "9999-12-31 23:59:59"},
    {"America/New_York", 1772937000, "2026-03-08 02:30:00"},
    {"Australia/Lord_Howe", 1791081000, "2026-10-04 02:30:00"},
    {"Australia/Lord_Howe", 1791080100, "2026-10-04 02:15:00", 200},
    {"Asia/Kolkata", -3786825600 + 1800, "1850-01-01 00:30:00"},
    {"UTC", 253402300800, "10000-01-01 00:00:00", 200},
};

TEST_F(ConditionalGetTest, TheServersOwnLastModifiedAnswersNotModified) {
    PutCacheFile("/dated.swf", "FWS");
    std::string hostPath = CacheFileOf("/dated.swf");
    for (const DatedFile& file : kDatedFiles) {
        SCOPED_TRACE(std::string(file.name) + " in " + file.zone);
        setenv("TZ", file.zone, 1);
        tzset();
        timespec times[2] = {{static_cast<time_t>(file.seconds), 0}, {static_cast<time_t>(file.seconds), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, hostPath.c_str(), times, 0), 0);
        struct stat st {};
        ASSERT_EQ(stat(hostPath.c_str(), &st), 0);
        if (st.st_mtim.tv_sec != file.seconds) {
            std::cout << "the file system cannot keep the date " << file.name << "\n";
            continue;
        }

        std::string plain = Exchange("GET /dated.swf HTTP/1.1\r\n\r\n");
        ASSERT_EQ(StatusOf(plain), "HTTP/1.1 200 OK");
        std::string lastModified = HeaderOf(plain, "Last-Modified");
        ASSERT_FALSE(lastModified.empty()) << plain;
        std::string since =
            Exchange("GET /dated.swf HTTP/1.1\r\nIf-Modified-Since: " + lastModified + "\r\n\r\n");
        EXPECT_EQ(StatusOf(since), file.status == 304 ? "HTTP/1.1 304 Not Modified" : "HTTP/1.1 200 OK")
            << "sent back " << lastModified;
    }
}

} // namespace
