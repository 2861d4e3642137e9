#pragma once

// The host's local time zone, named once for the process.
//
// Without TZ the C library looks at /etc/localtime again on every conversion to local time, to
// notice a changed zone file: two file-status calls for every log line. Naming that file in TZ
// makes the library read it once. A zone file changed while the program runs is then taken at the
// next start.
//
// Threads: called once at the start of main, before any other thread runs (it changes the
// environment).
namespace fw {

// Sets TZ to the zone file the library would read (":/etc/localtime") when TZ is unset; a TZ that
// is set, even to an empty value, stays as it is.
void PinLocalTimeZone();

} // namespace fw
