// The headless backend's cookie store: cookies in memory, addressed by page URL and name, with
// the attribute handling of the web view's store (expires, max-age, path, domain).
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/core/CookieStore.h"

namespace ui::headless {

struct Cookie {
    std::u16string domain;  // lower case, without a leading dot
    bool hostOnly = true;   // false: also sent to the domain's subdomains
    std::u16string path = u"/";
    std::u16string name;
    std::u16string value;
    std::optional<int64_t> expires;  // seconds since 1970 (UTC); none: a session cookie
};

class HeadlessCookieStore : public CookieStore {
public:
    bool GetCookie(std::u16string_view url, std::u16string_view name, std::u16string& out) override;
    bool SetCookie(std::u16string_view url, std::u16string_view name,
                   std::u16string_view data) override;

    // The clock that decides expiry (seconds since 1970); the real time when not set.
    void SetClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }
    // Every stored cookie that has not expired.
    std::vector<Cookie> All();
    void Clear() { m_cookies.clear(); }

    // Parses a cookie date such as "Sat, 01-Jan-2100   00:00:00   GMT" (also with spaces for
    // the dashes, two-digit years, no weekday). False when it is not a valid date.
    static bool ParseCookieDate(std::u16string_view text, int64_t& secondsSince1970);

private:
    int64_t Now() const;
    void Purge();

    std::function<int64_t()> m_clock;
    std::vector<Cookie> m_cookies;
};

}  // namespace ui::headless
