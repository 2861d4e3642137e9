#include "framework/player/MovieFetcher.h"

#include <mutex>

namespace fw {
namespace {

std::mutex fetcherMutex;

MovieFetcher& Fetcher() {
    static MovieFetcher fetcher;
    return fetcher;
}

} // namespace

void SetMovieFetcher(MovieFetcher fetcher) {
    std::lock_guard lock(fetcherMutex);
    Fetcher() = std::move(fetcher);
}

MovieFetcher GetMovieFetcher() {
    std::lock_guard lock(fetcherMutex);
    return Fetcher();
}

} // namespace fw
