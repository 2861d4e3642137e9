#pragma once

#include <string>
#include <string_view>
#include <vector>

// The host redirections of <prefix>/connect-to: each line "HOST:PORT:ADDR:PORT" sends connections
// for HOST:PORT to ADDR:PORT instead. A host or address in IPv6 form is written in brackets.
//
// Every field must be there: the transfer library would read an empty host as "every host" and an
// empty port as "every port", so that a slip of the pen would silently redirect everything. Blank
// lines and lines starting with "#" are skipped quietly; any other line that is not of this form
// is skipped with a warning on standard error, once per process for each such line.
//
// Threads: any.
namespace fw {

// Whether a line (without its line end and surrounding blanks) is a complete redirection.
bool IsConnectToLine(std::string_view line);

// The valid lines of a connect-to file, trimmed; none when the file is missing.
std::vector<std::string> ReadConnectToFile(const std::string& path);

} // namespace fw
