// The browser control as the framework sees it: a backend's web view (`WebView`) placed in a
// child window of class "WebBrowser", and the events it fires (`WebViewEvents`), which the
// framework hands to the owner window's virtual handlers by control identifier.
// Everything here belongs to the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/core/Types.h"

namespace ui {

// Identity of one document host: the top-level browser object of a control, or one of its
// frames. Only compared, never dereferenced; the backend owns what it points to.
using DispatchPtr = const void*;

class WebView;

// What a web view reports. Implemented by the framework; called by the backend on the
// user-interface thread, in the order the real control fires them.
class WebViewEvents {
public:
    virtual ~WebViewEvents() = default;
    // The document of `disp` (top-level or frame) was committed.
    virtual void NavigateComplete2(DispatchPtr disp, const std::u16string& url) = 0;
    // The document of `disp` finished loading.
    virtual void DocumentComplete(DispatchPtr disp, const std::u16string& url) = 0;
    // A navigation of `disp` failed: `status` is the HTTP status (400 or more) or a negative
    // error code of the loader. `cancel` may be set by the owner.
    virtual void NavigateError(DispatchPtr disp, const std::u16string& url,
                               const std::u16string& frame, int32_t status, bool& cancel) = 0;
    // A page asks for a new window showing `url`. The owner may set `cancel`, or hand back
    // another control's application object in `app`; the backend then loads the page there.
    // With neither, the backend opens the page in a plain browser window of its own.
    virtual void NewWindow3(WebView*& app, bool& cancel, uint32_t flags,
                            const std::u16string& urlContext, const std::u16string& url) = 0;
    virtual void TitleChange(const std::u16string& title) = 0;
    // The page asked to close its window.
    virtual void WindowClosing(bool isChildWindow, bool& cancel) = 0;
    virtual void DownloadComplete() = 0;
};

// A backend's web view. Created by Backend::CreateWebView for one control window; the
// framework places it (Place) whenever the control or an ancestor moves or changes visibility.
class WebView {
public:
    virtual ~WebView() = default;

    virtual void Navigate(std::u16string_view url) = 0;
    virtual std::u16string GetLocationURL() const = 0;
    virtual std::u16string GetTitle() const = 0;
    virtual void Refresh() = 0;
    virtual void Stop() = 0;
    // Marks the view as one that may receive pages opened for other views (new windows).
    virtual void SetRegisterAsBrowser(bool on) = 0;
    virtual bool GetRegisterAsBrowser() const = 0;
    // The top-level browser object: the `disp` of this view's top-level events.
    virtual DispatchPtr GetDispatch() const = 0;
    // The host UI handler's settings for every document and frame document of this view.
    virtual void SetHostFlags(bool threeDBorder, bool scrollBars) = 0;

    // Where the view is shown, in client coordinates of its top-level window; `visible` is
    // false when the control or an ancestor is hidden or the rectangle is empty.
    virtual void Place(const CRect& rcInTopLevel, bool visible) = 0;

    // Lets go of the page and everything the engine holds for it (once no other view needs
    // them: its process, caches and pixels), keeping only its address and history. A page that
    // asks the user before it is left (a "beforeunload" handler that asks to stay, as pages with
    // unsaved input do) is kept: false then. Restore, or any Navigate, makes the view again.
    virtual bool Release() { return false; }
    virtual bool IsReleased() const { return false; }
    // Loads the released page again at its address, with its history; false when the view was
    // not released.
    virtual bool Restore() { return false; }
};

// The browser control's identifiers as dialog templates and CreateControl name them.
inline constexpr char16_t kBrowserClassName[] = u"WebBrowser";
inline constexpr char16_t kBrowserClsid[] = u"{8856F961-340A-11D0-A96B-00C04FD705A2}";
inline constexpr char16_t kFlashClsid[] = u"{D27CDB6E-AE6D-11CF-96B8-444553540000}";

}  // namespace ui
