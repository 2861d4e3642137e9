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
    // The MP3 takes its name only when it is whole. A failure once it was begun (-7 and after, or
    // an exception) leaves no file under the name, an older MP3 of the name included; a failure
    // before (-1 to -51) leaves the name as it was. Progress goes to the standard output.
    int ConvertWavToMp3(CString wavPath, CString mp3Path);
};
