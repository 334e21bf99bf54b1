// The browser control's events as the owners bind them: the DISPIDs of the events, and a small
// argument block in the control's own order (last argument first) for the code that checks
// event arguments. Plain values; user-interface thread, like the events themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/core/WebView.h"

using HRESULT = int32_t;
using DISPID = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// Events of the browser control, with their DISPIDs.
inline constexpr DISPID DISPID_DOWNLOADCOMPLETE = 104;
inline constexpr DISPID DISPID_TITLECHANGE = 113;
inline constexpr DISPID DISPID_NEWWINDOW2 = 251;
inline constexpr DISPID DISPID_NAVIGATECOMPLETE2 = 252;
inline constexpr DISPID DISPID_DOCUMENTCOMPLETE = 259;
inline constexpr DISPID DISPID_WINDOWCLOSING = 263;
inline constexpr DISPID DISPID_NAVIGATEERROR = 271;
inline constexpr DISPID DISPID_NEWWINDOW3 = 273;

// Control identifiers of the browsers: the main window's and every HTML window's.
inline constexpr unsigned kMainBrowserId = 1002;
inline constexpr unsigned kHtmlWindowBrowserId = 1324;

// Kinds of event argument.
enum VarType : uint16_t {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_BYREF = 0x4000,
};

// One event argument; only the field of its kind is meaningful.
struct EventArg {
    uint16_t vt = VT_EMPTY;
    ui::DispatchPtr pdispVal = nullptr;
    int32_t lVal = 0;
    std::u16string bstrVal;
};

// The arguments of one event, stored last-first as the control passes them.
struct EventParams {
    std::vector<EventArg> rgvarg;
    size_t cArgs() const { return rgvarg.size(); }
};

// NavigateComplete2 (browser object, URL) as the control passes it.
EventParams MakeNavigateComplete2Params(ui::DispatchPtr disp, const std::u16string& url);
