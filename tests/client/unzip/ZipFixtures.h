/*
 * Helpers that run Python scripts and shell commands with the host folder of drive C as their
 * working folder, plus Python source that builds zip archives whose entries are encrypted under a
 * password. RunPython writes a fixed import line and then the caller's script into one python3
 * process. A test can append kEncryptingWriter to its own script, so encrypt_zip and reencrypt_zip
 * are defined before the lines that call them. Both runners report success only for a normal exit
 * with status 0.
 */
#pragma once

#include "framework/fs/Prefix.h"
#include "tests/support/TestEnvironment.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

// Real zip archives for the unzip tests, made by Python's zipfile or by Info-ZIP's zip.
namespace ziptest {

// Runs a Python script (its working folder: the host folder of C:\); true when it succeeded.
inline bool RunPython(const std::string& script) {
    // "python3 -" reads its program from standard input. The cd comes first so that relative paths
    // in the script land in drive C's host folder, and the single quotes keep a folder name with
    // spaces in one piece.
    std::string command = "cd '" + fw::ToHostPath("C:\\") + "' && python3 -";
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe) {
        return false;
    }
    // Written ahead of the script in the same stream, so scripts can use zipfile, struct, zlib and
    // os without importing them.
    std::string prelude = "import zipfile, struct, zlib, os\n";
    fwrite(prelude.data(), 1, prelude.size(), pipe);
    fwrite(script.data(), 1, script.size(), pipe);
    // Closing the pipe ends the script's input, then waits for python3 to exit and returns its
    // wait status.
    int status = pclose(pipe);
    // A process killed by a signal is not WIFEXITED, so it counts as a failure just like a
    // non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a shell command line in the same folder as RunPython. Its output is discarded, and only the
// exit status reports the outcome.
inline bool RunShell(const std::string& command) {
    std::string line = "cd '" + fw::ToHostPath("C:\\") + "' && " + command + " >/dev/null 2>&1";
    // On POSIX, std::system returns a wait status like pclose does, so the same two macros decode
    // it.
    int status = std::system(line.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Python that writes an archive whose entries are encrypted with the traditional scheme under a
// password: encrypt_zip(path, password, [(name, data, deflate)]); and that changes the password of
// an encrypted archive: reencrypt_zip(path, old, new).
inline const char* kEncryptingWriter = R"PY(
def _crc(c, b):
    return zlib.crc32(bytes([b]), c ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
class _Keys:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self.update(b)
    def update(self, b):
        k = self.k
        k[0] = _crc(k[0], b)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = _crc(k[2], (k[1] >> 24) & 0xFF)
    def _mask(self):
        t = (self.k[2] & 0xFFFF) | 2
        return ((t * (t ^ 1)) >> 8) & 0xFF
    def encrypt(self, data):
        out = bytearray()
        for b in data:
            out.append(b ^ self._mask())
            self.update(b)
        return bytes(out)
    def decrypt(self, data):
        out = bytearray()
        for c in data:
            b = c ^ self._mask()
            out.append(b)
            self.update(b)
        return bytes(out)
def encrypt_zip(path, password, entries):
    body = bytearray()
    central = bytearray()
    for name, data, deflate in entries:
        crc = zlib.crc32(data)
        if deflate:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            payload = c.compress(data) + c.flush()
        else:
            payload = data
        keys = _Keys(password)
        header = bytes(range(11)) + bytes([crc >> 24])
        enc = keys.encrypt(header + payload)
        method = 8 if deflate else 0
        nm = name.encode()
        offset = len(body)
        body += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 1, method, 0, 0x5021, crc, len(enc), len(data), len(nm), 0) + nm + enc
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 1, method, 0, 0x5021, crc, len(enc), len(data), len(nm), 0, 0, 0, 0, 0, offset) + nm
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central), len(body), 0)
    with open(path, 'wb') as f:
        f.write(body + central + end)
# Info-ZIP's zip refuses an empty password: an archive it encrypted under one password is given
# another of the same length by decrypting and encrypting each entry's bytes in place.
def reencrypt_zip(path, old, new):
    data = bytearray(open(path, 'rb').read())
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
    for info in infos:
        at = info.header_offset
        name_length, extra_length = struct.unpack('<HH', data[at + 26:at + 30])
        start = at + 30 + name_length + extra_length
        end = start + info.compress_size
        data[start:end] = _Keys(new).encrypt(_Keys(old).decrypt(bytes(data[start:end])))
    open(path, 'wb').write(data)
)PY";

} // namespace ziptest
