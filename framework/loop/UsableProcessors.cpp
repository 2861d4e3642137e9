#include "framework/loop/UsableProcessors.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace fw {
namespace {

// Where one hierarchy is mounted: the mount point, and which of the hierarchy's groups appears
// there (not "/" where a container sees only its own part of the tree).
struct Mount {
    std::string point;
    std::string root;
};

// Mountinfo writes blanks, tabs, newlines and backslashes in paths as three octal digits.
std::string Unescape(const std::string& field) {
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                text += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

bool ListHas(const std::string& commaList, const std::string& item) {
    std::istringstream items(commaList);
    std::string each;
    while (std::getline(items, each, ',')) {
        if (each == item) {
            return true;
        }
    }
    return false;
}

// The mount of the cgroup v2 tree, or of the cgroup v1 hierarchy that holds the cpu controller.
std::optional<Mount> FindMount(const std::string& mountInfo, bool version2) {
    std::ifstream lines(mountInfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) {
            fields.push_back(word);
        }
        // "id parent major:minor root point options [optional fields...] - type source super-options"
        auto separator = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || separator == fields.end() || fields.end() - separator < 4) {
            continue;
        }
        const std::string& type = separator[1];
        const std::string& superOptions = separator[3];
        bool wanted = version2 ? type == "cgroup2" : type == "cgroup" && ListHas(superOptions, "cpu");
        if (wanted) {
            return Mount{Unescape(fields[4]), Unescape(fields[3])};
        }
    }
    return std::nullopt;
}

// The process's group in the cgroup v2 tree ("0::path"), or in the v1 hierarchy of the cpu
// controller.
std::optional<std::string> OwnGroup(const std::string& selfCgroup, bool version2) {
    std::ifstream lines(selfCgroup);
    std::string line;
    while (std::getline(lines, line)) {
        size_t first = line.find(':');
        size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        std::string hierarchy = line.substr(0, first);
        std::string controllers = line.substr(first + 1, second - first - 1);
        bool wanted = version2 ? hierarchy == "0" && controllers.empty() : ListHas(controllers, "cpu");
        if (wanted) {
            return line.substr(second + 1);
        }
    }
    return std::nullopt;
}

// The folder of a group under its mount. A group outside the mount's root (a container that sees
// only its own part of the tree, under a name it does not know or as "/.." from its own group) is
// read at the mount point itself.
std::string GroupFolder(const Mount& mount, const std::string& group) {
    std::string relative = group;
    if (relative.find("/..") != std::string::npos) {
        relative.clear();
    } else if (mount.root != "/") {
        if (group.compare(0, mount.root.size(), mount.root) == 0 &&
            (group.size() == mount.root.size() || group[mount.root.size()] == '/')) {
            relative = group.substr(mount.root.size());
        } else {
            relative.clear();
        }
    }
    while (!relative.empty() && relative.back() == '/') {
        relative.pop_back();
    }
    if (!relative.empty() && relative.front() != '/') {
        relative.insert(relative.begin(), '/');
    }
    return mount.point + relative;
}

// Processors from a quota and its period, rounded down and at least one; empty for no quota.
std::optional<int> ProcessorsOfQuota(long long quota, long long period) {
    if (quota <= 0 || period <= 0) {
        return std::nullopt;
    }
    return static_cast<int>(std::max<long long>(1, quota / period));
}

std::optional<long long> ReadNumber(const std::string& path) {
    std::ifstream file(path);
    long long value = 0;
    if (file >> value) {
        return value;
    }
    return std::nullopt;
}

// cpu.max: "max 100000" when unlimited, else "<quota> <period>".
std::optional<int> Version2Limit(const std::string& folder) {
    std::ifstream file(folder + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (!(file >> quota >> period) || quota == "max") {
        return std::nullopt;
    }
    try {
        return ProcessorsOfQuota(std::stoll(quota), period);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// cpu.cfs_quota_us is -1 when unlimited.
std::optional<int> Version1Limit(const std::string& folder) {
    std::optional<long long> quota = ReadNumber(folder + "/cpu.cfs_quota_us");
    std::optional<long long> period = ReadNumber(folder + "/cpu.cfs_period_us");
    if (!quota || !period) {
        return std::nullopt;
    }
    return ProcessorsOfQuota(*quota, *period);
}

// The tightest quota from the process's group up to the top of what the mount shows: a group
// never gets more than the groups above it allow.
std::optional<int> TightestLimit(const CgroupFiles& files, bool version2) {
    std::optional<Mount> mount = FindMount(files.mountInfo, version2);
    std::optional<std::string> group = OwnGroup(files.selfCgroup, version2);
    if (!mount || !group) {
        return std::nullopt;
    }
    std::optional<int> tightest;
    std::string folder = GroupFolder(*mount, *group);
    for (;;) {
        std::optional<int> limit = version2 ? Version2Limit(folder) : Version1Limit(folder);
        if (limit && (!tightest || *limit < *tightest)) {
            tightest = limit;
        }
        if (folder.size() <= mount->point.size()) {
            return tightest;
        }
        folder.erase(folder.rfind('/'));
    }
}

} // namespace

std::optional<int> CgroupProcessorLimit(const CgroupFiles& files) {
    std::optional<int> version2 = TightestLimit(files, true);
    std::optional<int> version1 = TightestLimit(files, false);
    if (version2 && version1) {
        return std::min(*version2, *version1);
    }
    return version2 ? version2 : version1;
}

int UsableProcessors(const cpu_set_t* mask, size_t maskBytes, std::optional<int> quotaLimit) {
    int allowed = CPU_COUNT_S(maskBytes, mask);
    if (quotaLimit) {
        allowed = std::min(allowed, *quotaLimit);
    }
    return std::max(allowed, 1);
}

int CallingThreadUsableProcessors() {
    static const std::optional<int> quotaLimit = CgroupProcessorLimit(CgroupFiles{});
    cpu_set_t common;
    if (sched_getaffinity(0, sizeof common, &common) == 0) {
        return UsableProcessors(&common, sizeof common, quotaLimit);
    }
    // A machine with more processors than the common mask holds: grown until the kernel accepts it.
    for (int processors = 2 * CPU_SETSIZE; processors <= (1 << 16) && errno == EINVAL; processors *= 2) {
        std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> mask(CPU_ALLOC(processors),
                                                              [](cpu_set_t* set) { CPU_FREE(set); });
        size_t bytes = CPU_ALLOC_SIZE(processors);
        if (sched_getaffinity(0, bytes, mask.get()) == 0) {
            return UsableProcessors(mask.get(), bytes, quotaLimit);
        }
    }
    // Nothing known of the mask: the quota alone, and one processor without one, which never spins.
    return quotaLimit.value_or(1);
}

} // namespace fw
