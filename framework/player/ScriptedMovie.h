#pragma once

#include "framework/player/MoviePlayer.h"
#include "framework/player/ScriptFile.h"

#include <string>

// Plays the movie's part from a script file (ScriptFile.h), so that a person or a test outside the
// process can drive the program as the movie would. Every movie that finishes loading gets a
// scripted movie: it answers the container's calls, runs the steps of its section on a worker
// thread, and writes what happened to the transcript, one line each (texts UTF-8, in quotes):
//
//   movie "URL"                         a movie finished loading and the script plays it
//   call NAME "ARG"...                  the container called a movie function
//   request NAME "ARG"... -> "ANSWER"   the script raised a request and the client answered
//   repeat NAME "ARG"... -> "ANSWER" | timeout "ANSWER"
//   wait MS
//   await NAME -> "ARG" | timeout
//   fetch "URL" -> status=200 size=N md5=HEX | failed
//   variable NAME = "VALUE"
//   note "TEXT"
//   close
//   end | stopped                       the section ran to its end, or another movie replaced it;
//                                       every movie's lines end so, one without steps at once
//
// Calls made before the movie finished loading reach no movie, as with the real player, and are
// not written.
//
// Threads: UI thread, except where a function says otherwise.
namespace fw {

// The provider that plays every movie with the script and appends to the transcript at the host
// path (none when empty). The transcript file is emptied when the provider is made.
MovieScriptProvider MakeScriptFileProvider(const ScriptFile& script, const std::string& transcriptPath);

// Reads the script named by DIDUZI_MOVIE_SCRIPT (its transcript: DIDUZI_MOVIE_TRANSCRIPT, else the
// script's own line) and installs its provider. Answers false, with one line that names the file
// and, for a script that does not parse, the line and what is wrong with it in problem, when the
// variable names a file that cannot be read or parsed; nothing is written then. Answers true,
// doing nothing, when the variable is unset. The program checks this before it starts (see
// MoviePlayer.cpp), so a script with a fault ends it at once instead of going unplayed.
// Threads: any, before movies load.
bool UseScriptFileFromEnvironment(std::string& problem);

} // namespace fw
