#pragma once

#include "framework/text/CString.h"

// Where the client keeps its files: the data folder under the machine's common application-data
// folder, and the program folder of the running executable. Folder paths end with "\".
//
// Threads: any; nothing is kept between calls.

// The folder of the running executable, or an empty text when its path holds no "\".
CString GetModuleFolder();

// <common application data>\diduzi\ followed by subPath and "\" when subPath is not empty; made
// when missing. When the common folder cannot be found, the box "获取web目录失败" is shown and the
// program folder takes its place (nothing is made there).
CString GetDataFolder(CString subPath);

// Makes every missing folder of a path that begins with a drive, never the drive root itself.
// False only for a path shorter than 5 characters.
bool MakeDirectories(CString path);

// Whether a file or folder exists at the path.
bool FileExists(CString path);
