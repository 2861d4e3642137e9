#pragma once

#include "framework/text/CString.h"
#include "framework/ui/CWnd.h"

// The window wrapper of the movie player control (class id {D27CDB6E-AE6D-11CF-96B8-444553540000}).
// The main dialog binds control 1000 to it; the bridge loads movies, sets variables, calls the
// movie's functions and answers its requests through it. A call the control fails raises
// COleDispatchException in the caller: the wrapper catches nothing.
//
// Threads: UI thread.
class CShockwaveflash1 : public CWnd {
public:
    // Makes the control by its class id; the main dialog's control comes from its template instead.
    virtual BOOL Create(const char* windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id);

    void LoadMovie(long layer, const char* url);
    void SetVariable(const char* name, const char* value);
    CString CallFunction(const char* request);
    void SetReturnValue(const char* returnValue);
};
