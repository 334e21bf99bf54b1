// The skins of the HTML windows: every picture-name prefix the default theme carries a
// "BG", "HTML" and "SWFLOADING" picture for, with the window size. A popup kind that the web
// service names in its page-pattern list needs a row here; this is the one list of them.
#pragma once

#include <array>
#include <string_view>

namespace skingen {

struct HtmlWindowSkin {
    std::string_view prefix;
    int width;
    int height;
};

// Window sizes are the same for both screen shapes: the popups are centred or placed next to
// the main window, never stretched to the screen. Every window is at least 360 x 260, so the
// centred error picture and its button below it always fit.
inline constexpr std::array kHtmlWindowSkins{
    HtmlWindowSkin{"getTicket", 420, 320},      // the coupon window opened once per run
    HtmlWindowSkin{"error", 360, 260},          // the service's error page
    HtmlWindowSkin{"clientVersion", 400, 300},  // the client version page
    HtmlWindowSkin{"coupon", 380, 320},         // a coupon's details, opened by a page
    HtmlWindowSkin{"shop", 460, 360},           // a shop's page, opened by a page
    HtmlWindowSkin{"popup", 380, 320},          // a page's own window (the demo's "popup" pattern)
};

}  // namespace skingen
