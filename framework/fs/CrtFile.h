#pragma once

#include <cstdio>

// The C run-time's secure open over the prefix: the file name is a Windows path in the code page,
// the mode is fopen's. Answers 0 and the stream, or an errno value with a null stream. Only a file
// opens: a folder, FIFO, socket or device under the name answers EACCES at once, without waiting.
//
// Threads: any.
using errno_t = int;

errno_t fopen_s(FILE** stream, const char* fileName, const char* mode);
