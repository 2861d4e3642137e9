/*
 * Tests how many processors the process may use: CgroupProcessorLimit reads a CPU quota from the
 * control group files named by a CgroupFiles pair, and UsableProcessors caps the count of an
 * affinity mask by that limit. Each parameterised case writes a self-cgroup file, a mountinfo with
 * "{root}" replaced by a test folder, and the hierarchy's quota files, then compares the limit
 * with the case's expected value. An empty expected value means no quota was found or none could
 * be read.
 */
#include "framework/loop/UsableProcessors.h"

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>

namespace {

// One machine's control groups as the process sees them: its /proc/self/cgroup, its mountinfo
// (where "{root}" stands for the test's folder) and the files of the hierarchies.
struct CgroupCase {
    // Used both as the generated test name and as the printed parameter.
    const char* name;
    std::string selfCgroup;
    std::string mountInfo;
    std::map<std::string, std::string> files;
    // Quota divided by period, rounded down but never below one, or nullopt when there is no
    // usable quota.
    std::optional<int> expected;
};

// A version 1 hierarchy with the cpu controller, mounted from its top at {root}/cpu,cpuacct.
const std::string kCpuV1Mount =
    "33 32 0:30 / {root}/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n";
// A version 2 hierarchy mounted from its top at {root}/unified.
const std::string kV2Mount = "42 32 0:39 / {root}/unified rw,relatime - cgroup2 cgroup2 rw\n";
const std::string kOtherMounts = "32 23 0:29 / {root} rw,relatime - tmpfs tmpfs rw,mode=755\n"
                                 "36 32 0:33 / {root}/memory rw,relatime - cgroup cgroup rw,memory\n";

// Worked values: 150000 / 100000 = 1.5 gives 1, 250000 / 100000 = 2.5 gives 2, 20000 / 100000 =
// 0.2 is raised to 1; a parent's quota counts too, so 4 above 3 gives 3, and a hybrid system's
// version 1 quota of 4 loses to version 2's 1.
const CgroupCase kCases[] = {
    {"QuotaOfOneAndAHalfProcessors",
     "0::/app\n",
     kOtherMounts + kV2Mount,
     {{"unified/app/cpu.max", "150000 100000\n"}},
     1},
    {"QuotaOfTwoAndAHalfProcessors", "0::/app\n", kV2Mount, {{"unified/app/cpu.max", "250000 100000\n"}}, 2},
    {"QuotaBelowOneProcessorCountsAsOne",
     "0::/app\n",
     kV2Mount,
     {{"unified/app/cpu.max", "20000 100000\n"}},
     1},
    {"NoQuota", "0::/app\n", kV2Mount, {{"unified/app/cpu.max", "max 100000\n"}}, std::nullopt},
    {"QuotaOfAGroupAboveTheProcesssOwn",
     "0::/user/app\n",
     kV2Mount,
     {{"unified/user/cpu.max", "100000 100000\n"}, {"unified/user/app/cpu.max", "max 100000\n"}},
     1},
    {"TightestOfTheGroupAndItsParents",
     "0::/user/app/\n",
     kV2Mount,
     {{"unified/user/cpu.max", "400000 100000\n"}, {"unified/user/app/cpu.max", "300000 100000\n"}},
     3},
    {"Version1Quota",
     "4:memory:/x\n2:cpu,cpuacct:/app\n",
     kOtherMounts + kCpuV1Mount,
     {{"cpu,cpuacct/app/cpu.cfs_quota_us", "50000\n"}, {"cpu,cpuacct/app/cpu.cfs_period_us", "100000\n"}},
     1},
    {"Version1Unlimited",
     "2:cpu,cpuacct:/app\n",
     kCpuV1Mount,
     {{"cpu,cpuacct/app/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/app/cpu.cfs_period_us", "100000\n"}},
     std::nullopt},
    // A container without a cgroup namespace: it sees its group's full name, but its own group
    // is mounted as the top of the hierarchy.
    {"Version1InsideAContainer",
     "2:cpu,cpuacct:/docker/abc\n",
     "33 32 0:30 /docker/abc {root}/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n",
     {{"cpu,cpuacct/cpu.cfs_quota_us", "150000\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
     1},
    // Both kinds mounted side by side, as on a hybrid system: the tighter quota holds.
    {"HybridSystemTakesTheTighterQuota",
     "2:cpu,cpuacct:/app\n0::/app\n",
     kCpuV1Mount + kV2Mount,
     {{"cpu,cpuacct/app/cpu.cfs_quota_us", "400000\n"},
      {"cpu,cpuacct/app/cpu.cfs_period_us", "100000\n"},
      {"unified/app/cpu.max", "100000 100000\n"}},
     1},
    {"HybridSystemWithoutQuota",
     "2:cpu,cpuacct:/\n0::/\n",
     kCpuV1Mount + kV2Mount,
     {{"cpu,cpuacct/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
     std::nullopt},
    // A group outside the process's cgroup namespace is named from the namespace's own group; what
    // lies outside the mount is some other group's.
    {"GroupOutsideTheNamespace",
     "0::/../../other\n",
     kV2Mount,
     {{"unified/cgroup.procs", ""}, {"../other/cpu.max", "100000 100000\n"}},
     std::nullopt},
    {"MountPointWithABlank",
     "0::/app\n",
     "42 32 0:39 / {root}/my\\040groups rw - cgroup2 cgroup2 rw\n",
     {{"my groups/app/cpu.max", "100000 100000\n"}},
     1},
    {"UnreadableQuota", "0::/app\n", kV2Mount, {{"unified/app/cpu.max", "lots\n"}}, std::nullopt},
    {"NoControlGroupsAtAll", "", "", {}, std::nullopt},
    // The cpu controller's hierarchy is not mounted: nothing to read.
    {"HierarchyNotMounted", "2:cpu,cpuacct:/app\n", kOtherMounts, {}, std::nullopt},
};

// Test names say the case; the printed parameter does too.
void PrintTo(const CgroupCase& given, std::ostream* out) {
    *out << given.name;
}

class CgroupLimitTest : public ::testing::TestWithParam<CgroupCase> {};

// Replaces every "{root}" marker, six characters long, with the test's folder.
std::string Expand(std::string text, const std::string& root) {
    for (size_t at = text.find("{root}"); at != std::string::npos; at = text.find("{root}", at)) {
        text.replace(at, 6, root);
    }
    return text;
}

TEST_P(CgroupLimitTest, ReadsTheQuotaOfTheProcesssGroup) {
    const CgroupCase& given = GetParam();
    // All files of a case live under this folder, so the mountinfo's paths point into it.
    const std::string root = testenv::PrefixDir() + "/sys";
    fw::CgroupFiles files{root + "/self-cgroup", root + "/mountinfo"};
    testenv::WriteHostFile(files.selfCgroup, given.selfCgroup);
    testenv::WriteHostFile(files.mountInfo, Expand(given.mountInfo, root));
    // Paths are relative to the root, so "../other/cpu.max" lands beside it, outside the mounted
    // hierarchy.
    for (const auto& [path, text] : given.files) {
        testenv::WriteHostFile(root + "/" + path, text);
    }
    EXPECT_EQ(fw::CgroupProcessorLimit(files), given.expected);
}

INSTANTIATE_TEST_SUITE_P(Machines, CgroupLimitTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CgroupFilesTest, MissingFilesMeanNoQuota) {
    // Neither file exists, which must read as no quota rather than an error.
    fw::CgroupFiles files{testenv::PrefixDir() + "/none", testenv::PrefixDir() + "/none-either"};
    EXPECT_EQ(fw::CgroupProcessorLimit(files), std::nullopt);
}

// The mask holds processors 0, 5 and 6: three set bits, so the count is 3; a limit of 8 leaves 3
// and a limit of 1 gives 1.
TEST(UsableProcessorsTest, TheAffinityMaskCappedByTheQuota) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(0, &mask);
    CPU_SET(5, &mask);
    CPU_SET(6, &mask);
    EXPECT_EQ(fw::UsableProcessors(&mask, sizeof mask, std::nullopt), 3);
    EXPECT_EQ(fw::UsableProcessors(&mask, sizeof mask, 8), 3);
    EXPECT_EQ(fw::UsableProcessors(&mask, sizeof mask, 1), 1);

    CPU_ZERO(&mask);
    CPU_SET(3, &mask);
    // A single bit at index 3 counts as one processor, not as four.
    EXPECT_EQ(fw::UsableProcessors(&mask, sizeof mask, std::nullopt), 1);
}

TEST(UsableProcessorsTest, FollowsTheCallingThreadsAffinity) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // Pins the thread to its first allowed processor, so the answer must be 1.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    int pinned = fw::CallingThreadUsableProcessors();
    // The old affinity is restored before any expectation, so a failure here does not leave the
    // thread pinned.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(pinned, 1);
    EXPECT_LE(fw::CallingThreadUsableProcessors(), CPU_COUNT(&all));
}

} // namespace
