#pragma once

#include "framework/fs/FileApi.h"
#include "framework/text/CString.h"
#include "framework/time/CTime.h"

#include <string>

// Small file and time helpers. None keeps state; each runs on its caller's thread.
//
// Text files are read and written in text mode without sharing: while one call has a file open,
// any other open of it fails.

// Stamps the current time as the file's creation time; a file that cannot be opened is left alone.
void TouchFileTime(CString path);

// The whole file, each line followed by CR LF (the last one too); empty when the file cannot be
// opened or read.
CString ReadTextFile(CString path);

// The bytes a text-mode stream stores for the text: every LF as CR LF.
std::string TextModeBytes(const CString& text);

// Writes the text in text mode (LF stored as CR LF) to a temporary file beside the target and
// renames it over the target, so the file is replaced whole or not at all.
bool WriteTextFile(CString path, CString text);

// Reads "%Y-%m-%d %H:%M:%S" and its looser forms (runs of "-", "/", ":" and space between up to six
// numbers) as local time; anything malformed or out of range gives MakeDefaultTime(). A date
// without a complete time is taken at 00:00:00. Any length of text is safe.
CTime ParseConfigTime(CString text);

// One of a file's times in local time: selector 1 creation, 2 last access, any other last write.
// A missing or unopenable file gives MakeDefaultTime().
CTime GetFileTimePart(CString path, int selector);

// 1971-01-01 00:00:00 local time: the time that stands for an absent one.
CTime MakeDefaultTime();

// The directory entry of the first match of the path (which may hold wildcards); when nothing
// matches only the size is meaningful, and it is 0.
WIN32_FIND_DATAA FindFileData(CString path);
