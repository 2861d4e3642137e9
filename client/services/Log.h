#pragma once

#include "framework/text/CString.h"

// The client's log, log.txt in the data folder. A line is
//   <day>d<HH>:<MM>:<SS>:<category>|<text> CR LF
// in local time, and every text passes through ScrambleLogText before it reaches the file, which is
// written in text mode (so each line ends with CR CR LF on disk).
//
// Log, AppendLog and ResetLog may be called from any thread: writers are serialised, so lines of
// two threads never collide and none is lost to the other's open. QueueLogLine and FlushPendingLog
// run on the UI thread only: PendingLogBuffer belongs to it.

// Lines queued by QueueLogLine, not yet substituted, each with its CR LF.
extern CString PendingLogBuffer;

// Writes one line at once. Always true.
bool Log(CString category, CString text);

// Appends one line, substituted, to log.txt; false when the file cannot be opened or written.
// An empty line is true without touching the file.
bool AppendLog(CString line);

// Empties log.txt and logs "start" with "0" (true) or "-1" (false, the file could not be made).
bool ResetLog();

// Appends a line to PendingLogBuffer, without touching the file. Always true.
bool QueueLogLine(CString category, CString text);

// Writes PendingLogBuffer, substituted, to log.txt and empties it. When the file cannot be written
// the buffer keeps its lines as they were queued, so a later flush substitutes each line once.
bool FlushPendingLog();

// Applies the fixed, ordered substitution table to a text in place.
void ScrambleLogText(CString& text);
