/*
 * Packs a navigation's browser object and URL into an argument block, with the URL at index 0 and
 * the object at index 1.
 */
#include "client/browser/BrowserEvents.h"

EventParams MakeNavigateComplete2Params(ui::DispatchPtr disp, const std::u16string& url) {
    EventParams params;
    EventArg urlArg;
    urlArg.vt = VT_VARIANT | VT_BYREF;
    urlArg.bstrVal = url;
    EventArg dispArg;
    dispArg.vt = VT_DISPATCH;
    dispArg.pdispVal = disp;
    params.rgvarg = {urlArg, dispArg};
    return params;
}
