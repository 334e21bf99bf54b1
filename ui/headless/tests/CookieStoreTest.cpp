/*
 * Checks how the headless cookie store splits the text given to SetCookie, when a cookie expires,
 * which URLs see it and which date spellings are read. The fixture's store takes its time from a
 * plain member, so a test moves the clock by adding seconds to it. Calls within a test build on
 * each other, because cookies set earlier stay in the same store. The last test goes through the
 * backend's own store and virtual clock instead.
 */
#include <gtest/gtest.h>

#include "ui/headless/HeadlessBackend.h"
#include "ui/headless/HeadlessCookieStore.h"

namespace ui::headless {
namespace {

constexpr int64_t k2026 = 1767225600;  // 2026-01-01 00:00:00 UTC

class Cookies : public ::testing::Test {
protected:
    void SetUp() override {
        // Reads now at each call instead of copying it, so a changed now counts at the next lookup
        // without another SetClock.
        store.SetClock([this] { return now; });
    }
    std::u16string Get(std::u16string_view url, std::u16string_view name) {
        std::u16string out;
        const bool found = store.GetCookie(url, name, out);
        // The return value and the text must agree, so an empty string from Get means that no
        // cookie was found.
        EXPECT_EQ(found, !out.empty());
        return out;
    }
    int64_t now = k2026;
    HeadlessCookieStore store;
};

TEST_F(Cookies, AValueWithAnExpiryIsReadBackAsNameEqualsValue) {
    EXPECT_TRUE(store.SetCookie(u"http://www.a.test", u"isLogined",
                                u"false; expires = Sat, 01-Jan-2100   00:00:00   GMT"));
    EXPECT_TRUE(store.SetCookie(u"http://www.a.test", u"CurVersion",
                                u"1.0.0.3; expires = Sat, 01-Jan-2100 00:00:00 GMT"));
    EXPECT_EQ(Get(u"http://www.a.test", u"isLogined"), u"isLogined=false");
    EXPECT_EQ(Get(u"http://www.a.test/deeper/page.html", u"CurVersion"), u"CurVersion=1.0.0.3");
    // An empty name asks for every cookie the page sees, joined with "; ", here in the order they
    // were set.
    EXPECT_EQ(Get(u"http://www.a.test", u""), u"isLogined=false; CurVersion=1.0.0.3");
    EXPECT_EQ(Get(u"http://other.test", u"isLogined"), u"");
    EXPECT_EQ(Get(u"http://www.a.test", u"coupon"), u"");
    ASSERT_EQ(store.All().size(), 2u);
    EXPECT_EQ(*store.All()[0].expires, 4102444800);

    EXPECT_TRUE(store.SetCookie(u"http://www.a.test", u"isLogined", u"true"));
    EXPECT_EQ(Get(u"http://www.a.test", u"isLogined"), u"isLogined=true") << "replaced, not added";
}

TEST_F(Cookies, ExpiryRemovesCookies) {
    EXPECT_TRUE(store.SetCookie(u"http://a.test/", u"short", u"1; max-age=10"));
    EXPECT_TRUE(store.SetCookie(u"http://a.test/", u"session", u"2"));
    EXPECT_TRUE(
        store.SetCookie(u"http://a.test/", u"gone", u"3; expires=Thu, 01-Jan-1970 00:00:01 GMT"));
    EXPECT_EQ(Get(u"http://a.test/", u"short"), u"short=1");
    EXPECT_EQ(Get(u"http://a.test/", u"gone"), u"");
    // Set at k2026 with max-age=10, the cookie ends at k2026 + 10; at exactly that second it must
    // already be gone.
    now += 10;
    EXPECT_EQ(Get(u"http://a.test/", u"short"), u"");
    EXPECT_EQ(Get(u"http://a.test/", u"session"), u"session=2");
    // Setting an expiry in the past deletes the cookie.
    EXPECT_TRUE(store.SetCookie(u"http://a.test/", u"session",
                                u"x; expires=Mon, 01-Jan-2001 00:00:00 GMT"));
    EXPECT_EQ(Get(u"http://a.test/", u"session"), u"");
    // An expiry that cannot be read leaves a session cookie.
    EXPECT_TRUE(store.SetCookie(u"http://a.test/", u"odd", u"4; expires=someday"));
    // By now short, gone and session have all expired and must not be listed, so index 0 is the
    // odd cookie.
    ASSERT_EQ(store.All().size(), 1u);
    EXPECT_FALSE(store.All()[0].expires.has_value());
}

TEST_F(Cookies, PathsAndDomainsDecideWhichPagesSeeACookie) {
    EXPECT_TRUE(store.SetCookie(u"http://www.a.test/shop/list", u"p", u"1"));  // default path /shop
    EXPECT_EQ(Get(u"http://www.a.test/shop/item", u"p"), u"p=1");
    // A shared text prefix is not enough: /shopping starts with /shop, but no slash follows it.
    EXPECT_EQ(Get(u"http://www.a.test/shopping", u"p"), u"");
    EXPECT_EQ(Get(u"http://www.a.test/", u"p"), u"");
    EXPECT_TRUE(store.SetCookie(u"http://www.a.test/x", u"d", u"2; domain=.a.test; path=/"));
    EXPECT_EQ(Get(u"http://img.a.test/", u"d"), u"d=2");
    EXPECT_EQ(Get(u"http://a.test/", u"d"), u"d=2");
    // Domains match at a dot in the same way: xa.test ends in a.test but is a different host.
    EXPECT_EQ(Get(u"http://xa.test/", u"d"), u"");
    EXPECT_TRUE(store.SetCookie(u"http://www.a.test/", u"h", u"3"));
    EXPECT_EQ(Get(u"http://img.a.test/", u"h"), u"") << "without a domain only the same host";
    EXPECT_FALSE(store.SetCookie(u"http://www.a.test/", u"evil", u"1; domain=other.test"));
    EXPECT_FALSE(store.SetCookie(u"not a url", u"n", u"1"));
    // With an empty name the cookie's name comes from the text before "=", so a text without "="
    // is refused.
    EXPECT_FALSE(store.SetCookie(u"http://a.test/", u"", u"novalue"));
    // Gives the name "named" and the value "yes" with the blanks trimmed; neither the upper-case
    // host nor the port keeps the next lookup from finding it.
    EXPECT_TRUE(store.SetCookie(u"HTTP://WWW.A.TEST:8080/", u"", u"named = yes ; path=/"));
    EXPECT_EQ(Get(u"http://www.a.test/", u"named"), u"named=yes");
}

TEST(CookieDates, TheUsualSpellingsAreRead) {
    struct Case {
        std::u16string text;
        bool ok;
        int64_t seconds;
    };
    // Refused dates include 29 February 2100 (divisible by 100 but not by 400, so no leap year),
    // 31 April and hour 24. The two-digit year 70 reads as 1970.
    const std::vector<Case> cases = {
        {u"Sat, 01-Jan-2100   00:00:00   GMT", true, 4102444800},
        {u"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {u"01-Jan-70 00:00:01", true, 1},
        {u"Sun, 29-Feb-2032 12:30:45 GMT", true, 1961670645},
        {u"Mon, 29-Feb-2100 00:00:00 GMT", false, 0},
        {u"31-Apr-2030 00:00:00 GMT", false, 0},
        {u"Sat, 01-Jan-2100 24:00:00 GMT", false, 0},
        {u"Sat, 01-Foo-2100 00:00:00 GMT", false, 0},
        {u"", false, 0},
        {u"garbage", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        int64_t s = -1;
        EXPECT_EQ(HeadlessCookieStore::ParseCookieDate(c.text, s), c.ok);
        if (c.ok) {
            EXPECT_EQ(s, c.seconds);
        }
    }
}

TEST(CookieClock, TheBackendsStoreExpiresWithTheVirtualClock) {
    HeadlessBackend backend;
    HeadlessCookieStore& store = backend.Cookies();
    ASSERT_TRUE(store.SetCookie(u"http://a.test/", u"t", u"1; max-age=5"));
    std::u16string out;
    EXPECT_TRUE(store.GetCookie(u"http://a.test/", u"t", out));
    ScopedHeadless ui;  // a clock that runs: advance the installed backend instead
    EXPECT_TRUE(ui.backend.Cookies().SetCookie(u"http://a.test/", u"t", u"1; max-age=5"));
    // Advance counts milliseconds: max-age=5 lasts 5000, so the cookie is still there at 4999 and
    // gone one millisecond later.
    ui.backend.Advance(4999);
    EXPECT_TRUE(ui.backend.Cookies().GetCookie(u"http://a.test/", u"t", out));
    ui.backend.Advance(1);
    EXPECT_FALSE(ui.backend.Cookies().GetCookie(u"http://a.test/", u"t", out));
}

}  // namespace
}  // namespace ui::headless
