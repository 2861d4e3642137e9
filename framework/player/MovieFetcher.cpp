#include "framework/player/MovieFetcher.h"

#include "framework/player/HttpMovieFetcher.h"

#include <mutex>

namespace fw {
namespace {

std::mutex fetcherMutex;

// Movies come over the framework's HTTP sessions unless a test or the demo sets another fetcher.
MovieFetcher& Fetcher() {
    static MovieFetcher fetcher = FetchMovieOverHttp;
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
