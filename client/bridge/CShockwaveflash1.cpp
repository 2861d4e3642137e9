/*
 * Wraps the player control's automation methods by calling `InvokeHelper` with a dispatch id and a
 * static list of parameter types per method. Text arguments go over as BSTRs.
 */
#include "client/bridge/CShockwaveflash1.h"

#include "framework/player/MoviePlayer.h"

namespace {

// `InvokeHelper` reaches each method only by these ids, so each must match the control's dispatch
// interface.
constexpr DISPID kLoadMovie = 142;
constexpr DISPID kSetVariable = 151;
constexpr DISPID kCallFunction = 198;
constexpr DISPID kSetReturnValue = 199;

} // namespace

BOOL CShockwaveflash1::Create(const char* windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(fw::MoviePlayerClassId, windowName, style, rect, parent, id);
}

void CShockwaveflash1::LoadMovie(long layer, const char* url) {
    // A long and then a text, in the order `LoadMovie` passes layer and url.
    static const BYTE params[] = VTS_I4 VTS_BSTR;
    InvokeHelper(kLoadMovie, DISPATCH_METHOD, VT_EMPTY, nullptr, params, layer, url);
}

void CShockwaveflash1::SetVariable(const char* name, const char* value) {
    static const BYTE params[] = VTS_BSTR VTS_BSTR;
    InvokeHelper(kSetVariable, DISPATCH_METHOD, VT_EMPTY, nullptr, params, name, value);
}

CString CShockwaveflash1::CallFunction(const char* request) {
    CString result;
    static const BYTE params[] = VTS_BSTR;
    // The control's answer is taken as a BSTR into `result`.
    InvokeHelper(kCallFunction, DISPATCH_METHOD, VT_BSTR, &result, params, request);
    return result;
}

void CShockwaveflash1::SetReturnValue(const char* returnValue) {
    static const BYTE params[] = VTS_BSTR;
    InvokeHelper(kSetReturnValue, DISPATCH_METHOD, VT_EMPTY, nullptr, params, returnValue);
}
