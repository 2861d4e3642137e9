#pragma once

// The course's hosts, fixed when the client is built.
constexpr const char* kServiceHost = DIDUZI_SERVICE_HOST;
constexpr const char* kFileHost = DIDUZI_FILE_HOST;
constexpr const char* kSiteRoot = DIDUZI_SITE_ROOT;
