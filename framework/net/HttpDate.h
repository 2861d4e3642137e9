#pragma once

#include "framework/time/WinTime.h"

#include <string_view>

// HTTP dates (Last-Modified, Date, Expires) as calendar times in GMT.
//
// Accepted, with blanks around the text ignored:
//   "Sun, 06 Nov 1994 08:49:37 GMT"    the preferred form (a one-digit day is accepted too)
//   "Sunday, 06-Nov-94 08:49:37 GMT"   the obsolete form; a two-digit year below 70 is 20xx
//   "Sun Nov  6 08:49:37 1994"         the C library's form
// The zone may be written "GMT", "UTC" or "+0000". Day and month names are English in any letter
// case; the day name must be a real one but need not agree with the date, whose own day of the
// week is filled in. Every field is checked (a day that the month has, hours 0-23, minutes and
// seconds 0-59, a year of 1601 to 9999): anything else is not a date, rather than a wrong one.
//
// Threads: any.
namespace fw {

bool ParseHttpDate(std::string_view text, SYSTEMTIME& gmt);

} // namespace fw
