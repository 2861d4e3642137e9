#pragma once

// How many processors a thread of this process can actually run on at once: the processors its
// affinity mask allows, capped by a CPU bandwidth quota of the process's control group. A machine's
// processor count says neither: `taskset`, a container's cpuset or a quota of 1.5 processors leave a
// thread that waits on its processor for another thread of the process waiting for nothing.
//
// Threads: any thread.
#include <optional>
#include <sched.h>
#include <string>

namespace fw {

// Where the control-group limits of the process are found. The defaults are the kernel's own files;
// tests point them at files of their own.
struct CgroupFiles {
    // The process's control groups, one "hierarchy:controllers:path" line each.
    std::string selfCgroup = "/proc/self/cgroup";
    // The mounts, in the kernel's mountinfo form: they say where each hierarchy can be read.
    std::string mountInfo = "/proc/self/mountinfo";
};

// The processors a CPU bandwidth quota lets the process use at once, rounded down and at least one,
// from the tightest quota of its control group and of the groups above it: cgroup v2's cpu.max and
// cgroup v1's cpu.cfs_quota_us over cpu.cfs_period_us. Empty when no quota applies or none can be
// read.
std::optional<int> CgroupProcessorLimit(const CgroupFiles& files);

// The processors a thread with the given affinity mask (of maskBytes bytes, as for CPU_COUNT_S)
// can run on at once under the given quota: the smaller of the two, at least one.
int UsableProcessors(const cpu_set_t* mask, size_t maskBytes, std::optional<int> quotaLimit);

// The same for the calling thread: its affinity mask now, and the process's quota as read once from
// the kernel's files (a quota seldom changes while a program runs; an affinity may, and reading it
// costs one system call).
int CallingThreadUsableProcessors();

} // namespace fw
