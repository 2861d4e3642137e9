#pragma once

#include "encoder/BeEncoder.h"
#include "framework/text/CString.h"

// The five entry points of the encoder library "lame_enc.dll", filled by each conversion from the
// library it loads. A fresh, zeroed record serves one conversion.
//
// Threads: UI thread (the conversion runs inside the movie's request).
struct EncoderEntryPoints {
    BEINITSTREAM beInitStream = nullptr;
    BEENCODECHUNK beEncodeChunk = nullptr;
    BEDEINITSTREAM beDeinitStream = nullptr;
    BECLOSESTREAM beCloseStream = nullptr;
    BEWRITEVBRHEADER beWriteVBRHeader = nullptr;

    // Converts the WAV file (a 44-byte header, then 16-bit mono samples at 8000 Hz) to an MP3 file,
    // chunk by chunk. Answers 0, or
    //   -1 the library did not load,   -2 an entry point is missing,
    //   -5 the WAV file did not open (or a path is longer than 254 characters),
    //  -51 the MP3 file was not created, -7 the stream did not start,
    //  -11 a chunk did not encode,     -12 an encoded chunk was not written whole,
    //  -21 the stream did not end,     -22 its last bytes were not written whole.
    // An older MP3 of the name is deleted before anything is tried, and this one takes the name
    // only when it is whole, so a failure (any code, or an exception) leaves no MP3 under the name.
    // Progress goes to the standard output.
    int ConvertWavToMp3(CString wavPath, CString mp3Path);
};
