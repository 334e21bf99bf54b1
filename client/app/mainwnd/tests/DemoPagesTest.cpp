// The demo service's pages against what the main window does with them: the index page's
// new-window links exist and match the installed page patterns (one of them a
// "provider!requestService" request), the index sets the "coupon" cookie, the ticket page
// reports "RegComplete", the error page matches the "error" pattern and a page closes itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/text/Utf.h"
#include "client/state/ClientSettings.h"

namespace {

namespace fs = std::filesystem;

// A missing file gives an empty string, so the failure shows up in the caller's expectations.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads the installed page patterns the way the configuration stores them and compares them with
// the demo pages as plain text; no browser or server runs.
class MainWndDemoPages : public ::testing::Test {
protected:
    void SetUp() override {
        const char* source = std::getenv("ZELVO_SOURCE_DIR");
        const char* stage = std::getenv("ZELVO_STAGE_DIR");
        // A skip in SetUp keeps the test body from running, so m_pages and m_patterns are never
        // used unset.
        if (!source || !stage)
            GTEST_SKIP() << "needs ZELVO_SOURCE_DIR and ZELVO_STAGE_DIR";
        m_pages = fs::path(source) / "demo/service/pages";
        m_config = Utf8ToUtf16((fs::path(stage) / "configureUrl.ini").string());
        ASSERT_TRUE(fs::exists(m_pages / "index.html"));
        std::u16string count;
        ASSERT_TRUE(ClientSettings::ReadIniString(m_config, u"ArrayHtmlUrl", u"count", count));
        // Two look-ups make one pattern: the key "0" in ArrayHtmlUrl gives a name, and that name
        // is the key in HtmlUrl that gives the pattern. The index order is kept, because the first
        // match counts.
        for (int i = 0; i < WideTextToInt(count); ++i) {
            std::u16string name;
            std::u16string pattern;
            ASSERT_TRUE(ClientSettings::ReadIniString(m_config, u"ArrayHtmlUrl",
                                                      Utf8ToUtf16(std::to_string(i)), name));
            ASSERT_TRUE(ClientSettings::ReadIniString(m_config, u"HtmlUrl", name, pattern));
            m_patterns.emplace_back(Utf16ToUtf8(name), Utf16ToUtf8(pattern));
        }
    }
    // The name of the first pattern the address contains, empty when none does.
    std::string MatchingName(const std::string& address) const {
        // The same rule as in CZelvoDlg::OnNewWindow3: plain containment, first match wins.
        for (const auto& [name, pattern] : m_patterns)
            if (address.find(pattern) != std::string::npos)
                return name;
        return {};
    }
    // The links of a page that open a new window.
    std::vector<std::string> NewWindowLinks(const std::string& page) const {
        const std::string html = ReadText(m_pages / page);
        std::vector<std::string> links;
        // The href must stand before the target inside the same tag; a link written the other way
        // round is not found. Group 1 is the address.
        const std::regex link(R"re(<a [^>]*href="([^"]+)"[^>]*target="_blank")re");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), link);
             it != std::sregex_iterator(); ++it)
            links.push_back((*it)[1].str());
        return links;
    }
    bool PageExists(const std::string& href) const {
        // The query is cut off and a folder gets its index page: "/popup/a.html?id=3" becomes
        // "/popup/a.html", and "/" becomes "/index.html".
        std::string path = href.substr(0, href.find('?'));
        if (path.ends_with("/"))
            path += "index.html";
        // The leading slash has to go, since joining an absolute path would discard m_pages. An
        // address must therefore begin with one.
        return fs::is_regular_file(m_pages / path.substr(1));
    }

    fs::path m_pages;
    std::u16string m_config;
    std::vector<std::pair<std::string, std::string>> m_patterns;
};

// Links that match no pattern only have to exist. Of the matching ones at least one must lead to a
// popup, and exactly one must be of the kind the main window leaves alone.
TEST_F(MainWndDemoPages, IndexLinksOpenExistingPagesAndMatchThePatterns) {
    const std::vector<std::string> links = NewWindowLinks("index.html");
    ASSERT_FALSE(links.empty());
    int popups = 0;
    int requestService = 0;
    for (const std::string& href : links) {
        SCOPED_TRACE(href);
        EXPECT_TRUE(PageExists(href));
        if (MatchingName(href).empty())
            continue;
        if (href.find("provider!requestService") != std::string::npos)
            ++requestService;
        else
            ++popups;
    }
    EXPECT_GE(popups, 1) << "a coupon opens a skinned popup";
    EXPECT_EQ(requestService, 1) << "one link of the service's own request kind";
    EXPECT_EQ(MatchingName("/error.html"), "error");
    EXPECT_TRUE(PageExists("/error.html"));
}

// Looks for the script texts the client reacts to. ShowTicketWindow opens for a "coupon" value
// other than "0", so the index has to set 1 and the ticket page 0; the title text is what gets the
// registration stored.
TEST_F(MainWndDemoPages, PagesCarryTheCookieRegistrationAndClose) {
    const std::string index = ReadText(m_pages / "index.html");
    EXPECT_NE(index.find("document.cookie = \"coupon=1"), std::string::npos);
    EXPECT_NE(index.find("href=\"/logout\""), std::string::npos);
    const std::string ticket = ReadText(m_pages / "getTicket.html");
    EXPECT_NE(ticket.find("document.title = \"RegComplete"), std::string::npos);
    EXPECT_NE(ticket.find("coupon=0"), std::string::npos);
    const std::string closing = ReadText(m_pages / "popup/close.html");
    EXPECT_NE(closing.find("window.close()"), std::string::npos);
}

}  // namespace
