#pragma once

#include <string>
#include <vector>

// What every test process gets from the shared test main: a fresh temporary prefix (the client's
// drive C: lives in it), a home folder inside it so that nothing reaches the user's own, and the
// paths of the build's program folder and of the fixtures.
namespace testenv {

// Host path of this process's prefix; $DIDUZI_PREFIX points at it.
const std::string& PrefixDir();

// Host path of the build's program folder (diduzi.exe, update.exe, lame_enc.dll).
std::string BinDir();

// Host path of a file under tests/fixtures.
std::string FixturePath(const std::string& name);

// Writes bytes to a host file, creating its folders.
void WriteHostFile(const std::string& path, const std::string& bytes);

// Reads a whole host file; empty when it cannot be read.
std::string ReadHostFile(const std::string& path);

// Bytes as they may stand in a test's name, which CTest prints one to a line: printable ASCII as
// it is, every other byte (a control byte, a byte of GBK text) as a C escape (\r, \n, \t, \xD5).
std::string PrintableBytes(const std::string& bytes);

// The lines of the client's log.txt in the prefix, without their time stamps, in order. The log
// ends its lines with CR CR LF.
std::vector<std::string> ClientLogLines();

} // namespace testenv
