#pragma once

#include <cstddef>
#include <vector>

// Takes every descriptor the process may still open, as a crowd of connections takes them from a
// server that accepts all it can: the open-file limit's soft value is lowered to a little above the
// descriptors in use, and each free one below it is filled. Release gives them back, the limit
// included; the destructor releases what is still held.
//
// Threads: one test thread. Other threads of the process are short of descriptors as well while
// it holds them.
namespace testenv {

class DescriptorHog {
public:
    DescriptorHog();
    ~DescriptorHog();

    DescriptorHog(const DescriptorHog&) = delete;
    DescriptorHog& operator=(const DescriptorHog&) = delete;

    // How many descriptors it holds.
    size_t Held() const { return held_.size(); }

    void Release();

private:
    std::vector<int> held_;
    unsigned long long softLimit_ = 0;
    bool lowered_ = false;
};

} // namespace testenv
