#pragma once

#include "framework/base/WinTypes.h"
#include "framework/text/CString.h"
#include "framework/ui/WinUser.h"

// A value crossing a control's dispatch boundary: a method argument, a result or an event
// parameter. Texts are in the client's code page (GBK).
//
// Threads: a value type.

using VARTYPE = WORD;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;

// Parameter descriptions for InvokeHelper and ON_EVENT, one byte per parameter, concatenated the
// way the client writes them: static BYTE params[] = VTS_I4 VTS_BSTR;
#define VTS_NONE ""
#define VTS_I4 "\x03"
#define VTS_BSTR "\x08"
#define VTS_BOOL "\x0B"

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;

constexpr DISPID DISPID_READYSTATECHANGE = -609;

namespace fw {

struct Variant {
    VARTYPE vt = VT_EMPTY;
    long longValue = 0;
    CString text;

    static Variant Long(long value) {
        Variant v;
        v.vt = VT_I4;
        v.longValue = value;
        return v;
    }
    static Variant Bool(bool value) {
        Variant v;
        v.vt = VT_BOOL;
        v.longValue = value ? 1 : 0;
        return v;
    }
    static Variant Text(const CString& value) {
        Variant v;
        v.vt = VT_BSTR;
        v.text = value;
        return v;
    }
};

} // namespace fw
