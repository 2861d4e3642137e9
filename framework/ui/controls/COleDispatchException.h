#pragma once

#include "framework/base/CException.h"
#include "framework/base/WinTypes.h"
#include "framework/text/CString.h"

#include <string>

constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);

// Raised when a control's method or property call fails: an unknown member, arguments of the
// wrong kind, a control that is gone, or the control's own refusal. The description is in the
// client's code page.
//
// Threads: thrown and caught on the UI thread, where control calls run.
class COleDispatchException : public CException {
public:
    COleDispatchException(const char* description, HRESULT code)
        : m_strDescription(description), m_scError(code) {}

    std::string GetErrorMessage() const override { return m_strDescription.Str(); }

    CString m_strDescription;
    HRESULT m_scError;
};
