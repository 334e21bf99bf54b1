/*
 * Keeps cookies in one vector and decides which of them belong to a page URL. SetCookie splits its
 * data at semicolons, reads the first part as the cookie and the rest as attributes, then replaces
 * or deletes the stored cookie of the same identity. GetCookie drops expired cookies through Purge
 * and joins the matches into one string. Both get host and path from ParseUrl, and Now supplies
 * the time for expiry.
 */
#include "ui/headless/HeadlessCookieStore.h"

#include <algorithm>
#include <ctime>

#include "base/text/AsciiCase.h"

namespace ui::headless {

namespace {

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The scheme and port are dropped, so http and https pages of one host share their cookies.
struct Url {
    std::u16string host;
    std::u16string path;
};

bool ParseUrl(std::u16string_view url, Url& out) {
    const size_t scheme = url.find(u"://");
    if (scheme == std::u16string_view::npos || scheme == 0)
        return false;
    std::u16string_view rest = url.substr(scheme + 3);
    const size_t end = rest.find_first_of(u"/?#");
    std::u16string_view authority = rest.substr(0, end);
    if (const size_t at = authority.rfind(u'@'); at != std::u16string_view::npos)
        authority.remove_prefix(at + 1);
    if (const size_t colon = authority.find(u':'); colon != std::u16string_view::npos)
        authority = authority.substr(0, colon);
    if (authority.empty())
        return false;
    out.host = AsciiLowered(authority);
    std::u16string_view path = end == std::u16string_view::npos ? u"/" : rest.substr(end);
    if (const size_t q = path.find_first_of(u"?#"); q != std::u16string_view::npos)
        path = path.substr(0, q);
    out.path = path.empty() || path[0] != '/' ? u"/" : std::u16string(path);
    return true;
}

// The directory of a request path, the default path of its cookies.
std::u16string DefaultPath(const std::u16string& path) {
    // "/x/y" and "/x/" both give "/x", while "/x" gives "/".
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos || slash == 0)
        return u"/";
    return path.substr(0, slash);
}

bool DomainMatches(const std::u16string& host, const Cookie& c) {
    if (host == c.domain)
        return true;
    if (c.hostOnly)
        return false;
    return host.size() > c.domain.size() && host.ends_with(c.domain) &&
           host[host.size() - c.domain.size() - 1] == '.';
}

bool PathMatches(const std::u16string& requestPath, const std::u16string& cookiePath) {
    if (requestPath == cookiePath)
        return true;
    if (!requestPath.starts_with(cookiePath))
        return false;
    // Cookie path "/shop" covers "/shop/x" but not "/shopping". The request path is longer than
    // the cookie path here, so the index is in range.
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// Days from 1 January 1970 to a Gregorian date. Years start in March so that a leap day comes
// last, and are grouped in eras of 400 years (146097 days). For 1970-01-01 the year becomes 1969,
// era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool AllDigits(std::u16string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= '0' && c <= '9'; });
}

// Has no overflow check; callers pass at most four characters, already checked by AllDigits.
int ToInt(std::u16string_view s) {
    int v = 0;
    for (char16_t c : s)
        v = v * 10 + (c - '0');
    return v;
}

}  // namespace

bool HeadlessCookieStore::ParseCookieDate(std::u16string_view text, int64_t& seconds) {
    static constexpr std::u16string_view kMonths[] = {u"jan", u"feb", u"mar", u"apr",
                                                      u"may", u"jun", u"jul", u"aug",
                                                      u"sep", u"oct", u"nov", u"dec"};
    std::vector<std::u16string_view> tokens;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ' || text[i] == ',' || text[i] == '-' ||
            text[i] == '\t') {
            if (i > start)
                tokens.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    int day = -1, month = -1, year = -1, hh = 0, mm = 0, ss = 0;
    bool haveTime = false;
    for (std::u16string_view t : tokens) {
        if (t.size() > 12)
            return false;
        if (!haveTime && t.find(u':') != std::u16string_view::npos) {
            const size_t a = t.find(u':'), b = t.find(u':', a + 1);
            if (b == std::u16string_view::npos)
                return false;
            const auto h = t.substr(0, a), m = t.substr(a + 1, b - a - 1), s = t.substr(b + 1);
            if (!AllDigits(h) || !AllDigits(m) || !AllDigits(s) || h.size() > 2 || m.size() > 2 ||
                s.size() > 2)
                return false;
            hh = ToInt(h);
            mm = ToInt(m);
            ss = ToInt(s);
            haveTime = true;
        } else if (AllDigits(t)) {
            // The first number of one or two digits is the day, the next the year: 70 to 99 mean
            // 1970 to 1999, 0 to 69 mean 2000 to 2069. A number left over makes the date invalid.
            if (day < 0 && t.size() <= 2) {
                day = ToInt(t);
            } else if (year < 0 && (t.size() == 4 || t.size() == 2)) {
                year = ToInt(t);
                if (t.size() == 2)
                    year += year >= 70 ? 1900 : 2000;
            } else {
                return false;
            }
        } else if (month < 0 && t.size() >= 3) {
            // Words that name no month, such as "Sat" or "GMT", are passed over, so the zone is
            // not read and the time counts as UTC.
            const std::u16string lower = AsciiLowered(t.substr(0, 3));
            for (int i = 0; i < 12; ++i)
                if (lower == kMonths[i])
                    month = i + 1;
        }
    }
    // A day, month or year not found is still -1 and fails here; a missing time means midnight.
    if (day < 1 || month < 1 || year < 1601 || hh > 23 || mm > 59 || ss > 59)
        return false;
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap))
        return false;
    seconds =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hh * 3600 + mm * 60 + ss;
    return true;
}

int64_t HeadlessCookieStore::Now() const {
    return m_clock ? m_clock() : static_cast<int64_t>(std::time(nullptr));
}

void HeadlessCookieStore::Purge() {
    const int64_t now = Now();
    // A cookie whose expiry equals the current second is already gone.
    m_cookies.erase(std::remove_if(m_cookies.begin(), m_cookies.end(),
                                   [&](const Cookie& c) { return c.expires && *c.expires <= now; }),
                    m_cookies.end());
}

std::vector<Cookie> HeadlessCookieStore::All() {
    Purge();
    return m_cookies;
}

bool HeadlessCookieStore::GetCookie(std::u16string_view url, std::u16string_view name,
                                    std::u16string& out) {
    out.clear();
    Url u;
    if (!ParseUrl(url, u))
        return false;
    Purge();
    for (const Cookie& c : m_cookies) {
        // An empty name selects each cookie that matches the URL; names compare case-sensitively.
        if (!name.empty() && c.name != name)
            continue;
        if (!DomainMatches(u.host, c) || !PathMatches(u.path, c.path))
            continue;
        if (!out.empty())
            out += u"; ";
        out += c.name + u"=" + c.value;
    }
    return !out.empty();
}

bool HeadlessCookieStore::SetCookie(std::u16string_view url, std::u16string_view name,
                                    std::u16string_view data) {
    Url u;
    if (!ParseUrl(url, u))
        return false;
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= data.size(); ++i) {
        if (i == data.size() || data[i] == ';') {
            parts.push_back(data.substr(start, i - start));
            start = i + 1;
        }
    }
    Cookie c;
    std::u16string_view first = Trim(parts.empty() ? std::u16string_view() : parts[0]);
    // Without a name the first part must read "name=value". With one, the whole first part is the
    // value, even if it contains "=".
    if (name.empty()) {
        const size_t eq = first.find(u'=');
        if (eq == std::u16string_view::npos)
            return false;
        c.name = std::u16string(Trim(first.substr(0, eq)));
        c.value = std::u16string(Trim(first.substr(eq + 1)));
    } else {
        c.name = std::u16string(name);
        c.value = std::u16string(first);
    }
    if (c.name.empty())
        return false;
    c.domain = u.host;
    c.path = DefaultPath(u.path);
    bool remove = false;
    const int64_t now = Now();
    std::optional<int64_t> maxAge;
    for (size_t i = 1; i < parts.size(); ++i) {
        std::u16string_view attr = Trim(parts[i]);
        const size_t eq = attr.find(u'=');
        // Trimming both sides of "=" lets "expires = Sat, ..." work. Without "=" the whole
        // attribute is the key and its value is empty.
        const std::u16string key = AsciiLowered(Trim(attr.substr(0, eq)));
        const std::u16string_view value =
            eq == std::u16string_view::npos ? std::u16string_view() : Trim(attr.substr(eq + 1));
        if (key == u"expires") {
            int64_t when = 0;
            // An expiry that cannot be read leaves a session cookie, as browsers do.
            if (ParseCookieDate(value, when))
                c.expires = when;
        } else if (key == u"max-age") {
            std::u16string_view digits = value;
            const bool negative = !digits.empty() && digits[0] == '-';
            if (negative)
                digits.remove_prefix(1);
            // Twelve digits fit easily in 64 bits; a longer or malformed number is ignored.
            if (AllDigits(digits) && digits.size() <= 12) {
                int64_t v = 0;
                for (char16_t ch : digits)
                    v = v * 10 + (ch - '0');
                maxAge = negative ? -v : v;
            }
        } else if (key == u"path") {
            if (!value.empty() && value[0] == '/')
                c.path = std::u16string(value);
        } else if (key == u"domain") {
            std::u16string d = AsciiLowered(value);
            if (!d.empty() && d[0] == '.')
                d.erase(0, 1);
            if (d.empty())
                continue;
            // A page may only set cookies for its own host or a domain it belongs to.
            if (u.host != d && !(u.host.size() > d.size() && u.host.ends_with(d) &&
                                 u.host[u.host.size() - d.size() - 1] == '.'))
                return false;
            c.domain = d;
            c.hostOnly = false;
        }
    }
    // Applied after the loop so that max-age wins over expires in either order. Zero or a negative
    // age yields a time not after now, which deletes the cookie.
    if (maxAge)
        c.expires = now + *maxAge;
    if (c.expires && *c.expires <= now)
        remove = true;
    // The refusals above all return before this point, so a rejected cookie leaves the store
    // unchanged. Cookies that differ in path or hostOnly are kept side by side.
    m_cookies.erase(std::remove_if(m_cookies.begin(), m_cookies.end(),
                                   [&](const Cookie& k) {
                                       return k.name == c.name && k.domain == c.domain &&
                                              k.path == c.path && k.hostOnly == c.hostOnly;
                                   }),
                    m_cookies.end());
    if (!remove)
        m_cookies.push_back(c);
    return true;
}

}  // namespace ui::headless
