/*
 * Names /etc/localtime in TZ if unset; tzset then loads the zone.
 */
#include "framework/time/LocalZone.h"

#include <cstdlib>
#include <ctime>

namespace fw {

void PinLocalTimeZone() {
    if (std::getenv("TZ") == nullptr) {
        setenv("TZ", ":/etc/localtime", 0);
    }
    tzset();
}

} // namespace fw
