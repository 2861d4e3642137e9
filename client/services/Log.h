#pragma once

#include "framework/text/CString.h"

// The client's log, log.txt in the data folder. A line is
//   <day>d<HH>:<MM>:<SS>:<category>|<text> CR LF
// in local time, and every text passes through ScrambleLogText before it reaches the file, which is
// written in text mode (so each line ends with CR CR LF on disk). A line that quotes bytes from
// outside (a peer's request path, a server's reply) passes them through QuoteOutsideBytes first.
//
// Each write appends whole lines in one write to the end of the file, so the lines of a second
// instance on the same data folder fall between lines, never inside one. A write that the disk
// cannot take whole is taken back, so the file still ends on a whole line and the next line, once
// there is room again, starts a line of its own. Within a run the file
// stops growing at 64 MiB: the lines past that are dropped, and one line of category "sys" says
// that the log is full. A file emptied or replaced meanwhile takes lines again.
//
// Log, AppendLog and ResetLog may be called from any thread: writers are serialised, so lines of
// two threads never collide and none is lost to the other's open. QueueLogLine and FlushPendingLog
// run on the UI thread only: PendingLogBuffer belongs to it.

// Text that a peer or a server sent, made fit for a line of the log: bytes below 0x20, DEL, bytes
// 0x80 to 0xFF that are not part of a GBK character, and "%" itself are written as %XX (upper-case
// hex). A line end or a zero byte can then neither cut the line that quotes it nor forge one of its
// own, the file stays GBK for every reader, and a quoted byte is never mistaken for the same three
// characters sent as they are. GBK characters (Chinese file names) stand as they were sent.
CString QuoteOutsideBytes(const CString& text);

// Lines queued by QueueLogLine, not yet substituted, each with its CR LF.
extern CString PendingLogBuffer;

// Writes one line at once. Always true.
bool Log(CString category, CString text);

// Appends one line, substituted, to log.txt; false when the file cannot be opened or written, or
// is full. An empty line is true without touching the file.
bool AppendLog(CString line);

// Empties log.txt and logs "start" with "0" (true) or "-1" (false, the file could not be made).
bool ResetLog();

// Appends a line to PendingLogBuffer, without touching the file. Always true.
bool QueueLogLine(CString category, CString text);

// Writes PendingLogBuffer, substituted, to log.txt and empties it. When the file cannot be written
// (a full disk included) the buffer keeps its lines as they were queued, so a later flush writes
// each line once and substitutes it once; when the log is full the lines that do not fit are
// dropped (false) and the buffer is emptied all the same.
bool FlushPendingLog();

// Applies the fixed, ordered substitution table to a text in place.
void ScrambleLogText(CString& text);
