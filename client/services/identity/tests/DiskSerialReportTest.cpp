/*
 * Checks the disk-serial report from the HTTP answer to the stored outcome. ReportTest runs a
 * LocalHttpServer next to a temporary settings folder: a test registers routes, submits, then
 * compares the result with the requests the server saw and the text of the shared settings file. A
 * stored "1" suppresses later requests, so a test that needs a fresh submission removes that file
 * first. Tests for refusing or silent peers use bare loopback sockets instead of the server.
 */
#include "client/services/identity/DiskSerialReport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/text/Utf.h"
#include "client/services/identity/tests/LocalHttpServer.h"
#include "tests/support/TempDir.h"

using zelvo::test::TempDir;

namespace {

TEST(IsReportConfirmed, NeedsA2xxStatusAndAOneInTheBody) {
    // The "1" may stand in a longer line ("10"), on a later line or behind a NUL. In the last case
    // the literal is split because "\01" would be read as one octal character, and its length 2 is
    // given because the text starts with a NUL.
    const struct {
        long status;
        std::string body;
        bool confirmed;
    } cases[] = {
        {200, "ok\n1", true},
        {200, "10", true},
        {200, "1", true},
        {299, "x\r\n1\r\n", true},
        {200, "0", false},
        {200, "", false},
        {200, "ok\nzero", false},
        {404, "1", false},
        {199, "1", false},
        {300, "1", false},
        {500, "1", false},
        {200,
         std::string("\0"
                     "1",
                     2),
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsReportConfirmed(c.status, c.body), c.confirmed) << c.status << " " << c.body;
    }
}

// A TCP socket bound to a free loopback port (listening when asked); `port` is 0 on failure.
int LoopbackSocket(bool listening, int& port) {
    port = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address still has port 0 at the bind, which lets the system choose a free port;
    // getsockname then reads back which one it was.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        (!listening || ::listen(fd, 4) == 0) &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // The descriptor is returned even when a step failed, so callers judge success by the port and
    // close the socket themselves.
    return fd;
}

// Gives a test its own server and settings folders. Submit and Shared are the two ends of a run:
// one sends the report, the other shows what it left in the shared settings file.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        ASSERT_NE(server.Port(), 0);
        // Proxy settings of the machine running the tests would otherwise steer the requests away
        // from the local server or change what it sees.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            ::unsetenv(name);
        }
        dir.Write("shared/.keep", "");
    }
    // A new object is built at each call over the same folders, so one submission can learn of an
    // earlier one only through the files.
    ClientSettings Settings() const {
        SettingsFolders folders;
        folders.programFolder = dir.Path16("program");
        folders.userDataFolder = dir.Path16("user");
        folders.sharedDataFolder = dir.Path16("shared");
        return ClientSettings(folders, dir.Path16("version.ini"));
    }
    // The serial is a fixed "ABC123", so no real disk is read and the stored text can be compared
    // exactly.
    bool Submit(const std::string& path, const HttpGetOptions& options = {}) {
        return SubmitDiskSerial(
            Settings(), Utf8ToUtf16(server.Url(path)), [] { return std::u16string(u"ABC123"); },
            options);
    }
    std::string Shared() const { return dir.Read("shared/LocalConfigure.ini"); }

    TempDir dir;
    LocalHttpServer server;
};

TEST_F(ReportTest, AnswersDecideTheStoredOutcome) {
    const struct {
        int status;
        std::string body;
        bool confirmed;
    } cases[] = {
        {200, "ok\n1", true},
        {200, "10", true},
        {200, "0", false},
        {404, "1", false},
    };
    for (const auto& c : cases) {
        // Without this, the "1" stored by a confirmed case would keep the next one from sending
        // its request, and the count of four below would not be reached.
        std::filesystem::remove(dir.Path("shared/LocalConfigure.ini"));
        // Adding the same path again replaces the previous answer.
        server.Add("/report?serial=ABC123", {c.status, c.body, "", false});
        EXPECT_EQ(Submit("/report?serial=ABC123"), c.confirmed) << c.status << " " << c.body;
        // The serial is stored whether or not the service confirmed it; only the second value
        // tells the outcome.
        EXPECT_EQ(Shared(), std::string("[SubmitDiskSerialNumber]\nNumber=ABC123\n"
                                        "SubmitDiskSerialNumber=") +
                                (c.confirmed ? "1" : "0") + "\n")
            << c.body;
    }
    const auto requests = server.Requests();
    // Fatal on a mismatch, since the lines below index into the list.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/report?serial=ABC123");
    EXPECT_EQ(requests[0].userAgent, "Pinvo");
}

TEST_F(ReportTest, AReportedComputerMakesNoRequest) {
    dir.Write("shared/LocalConfigure.ini",
              "[SubmitDiskSerialNumber]\nNumber=X\nSubmitDiskSerialNumber=1\n");
    // The route would answer "0", so a true result can come only from the stored record.
    server.Add("/report", {200, "0", "", false});
    EXPECT_TRUE(Submit("/report"));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(Shared(), "[SubmitDiskSerialNumber]\nNumber=X\nSubmitDiskSerialNumber=1\n");
}

TEST_F(ReportTest, AnUnconfirmedReportIsRepeatedNextTime) {
    server.Add("/report", {200, "0", "", false});
    EXPECT_FALSE(Submit("/report"));
    server.Add("/report", {200, "1", "", false});
    EXPECT_TRUE(Submit("/report"));
    EXPECT_TRUE(Submit("/report"));
    // The first submission stored 0 and was therefore repeated; the second stored 1, so the third
    // returned true without a request.
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(ReportTest, RedirectsAreFollowedWithinALimit) {
    server.Add("/old", {302, "", server.Url("/new"), false});
    server.Add("/new", {200, "1", "", false});
    EXPECT_TRUE(Submit("/old"));

    // The redirect above ended in a confirmation; with that still stored, the next call would
    // return true without touching the loop.
    std::filesystem::remove(dir.Path("shared/LocalConfigure.ini"));
    server.Add("/loop", {302, "", server.Url("/loop"), false});
    EXPECT_FALSE(Submit("/loop"));
    EXPECT_NE(Shared().find("SubmitDiskSerialNumber=0"), std::string::npos);
    // The first request and five redirects, then the loop is given up.
    int loops = 0;
    for (const auto& request : server.Requests())
        loops += request.path == "/loop" ? 1 : 0;
    // One first request plus the default maxRedirects of 5 makes 6.
    EXPECT_EQ(loops, 6);
}

TEST_F(ReportTest, RedirectsToOtherSchemesAreRefused) {
    // The scheme limit is tested both ways: reached through a redirect here and asked for directly
    // below.
    server.Add("/file", {302, "", "file:///etc/hostname", false});
    EXPECT_FALSE(Submit("/file"));
    EXPECT_FALSE(HttpGet(u"file:///etc/hostname").completed);
}

TEST_F(ReportTest, AnEndlessBodyIsCutOffAndNotConfirmed) {
    server.Add("/endless", {200, "", "", true});
    HttpGetOptions options;
    // 32 KiB is four of the server's 8192-byte chunks, half the default bound.
    options.maxBodyBytes = 32 * 1024;
    EXPECT_FALSE(Submit("/endless", options));
    EXPECT_NE(Shared().find("SubmitDiskSerialNumber=0"), std::string::npos);
}

TEST_F(ReportTest, AnUnreachableServiceIsNotConfirmed) {
    // A port that was just free and has nobody listening.
    int port = 0;
    ::close(LoopbackSocket(false, port));
    // Port 0 would mean that no free port was found and the test has nothing to connect to.
    ASSERT_NE(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/r";
    EXPECT_FALSE(SubmitDiskSerial(Settings(), Utf8ToUtf16(url), [] { return std::u16string(); }));
    // With neither a serial nor an answer both entries are still written, the number empty and the
    // outcome 0.
    EXPECT_EQ(Shared(), "[SubmitDiskSerialNumber]\nNumber=\nSubmitDiskSerialNumber=0\n");
}

TEST_F(ReportTest, ProxiesComeFromTheEnvironment) {
    // Bound but never listening: a proxy that refuses every connection.
    int port = 0;
    // The socket stays open to the end of the test so that no other program can take the port and
    // start answering on it.
    const int refusing = LoopbackSocket(false, port);
    ASSERT_NE(port, 0);
    const std::string dead = "http://127.0.0.1:" + std::to_string(port);
    const std::string proxy = server.Url("");
    // Names under .invalid never resolve, so an answer for this address proves that the proxy was
    // used.
    const std::string remote = "http://report.invalid/r?serial=ABC123";
    // A client sends a proxy the full address in the request line, so the route is keyed by the
    // whole URL instead of a path.
    server.Add(remote, {200, "1", "", false});  // what the server sees when it is the proxy
    server.Add("/r?serial=ABC123", {200, "1", "", false});
    const std::string direct = server.Url("/r?serial=ABC123");
    // Where a setting must be ignored or bypassed, it points to the refusing proxy, so a confirmed
    // answer shows that the request went directly. An empty seenPath means that the server must
    // see nothing.
    const struct {
        const char* what;
        std::vector<std::pair<const char*, std::string>> environment;
        std::string url;
        bool confirmed;
        std::string seenPath;
    } cases[] = {
        {"http_proxy carries the request", {{"http_proxy", proxy}}, remote, true, remote},
        {"a proxy without a scheme is an HTTP proxy",
         {{"http_proxy", proxy.substr(std::string("http://").size())}},
         remote,
         true,
         remote},
        {"all_proxy when no http_proxy", {{"ALL_PROXY", proxy}}, remote, true, remote},
        {"upper-case HTTP_PROXY is not taken",
         {{"HTTP_PROXY", dead}},
         direct,
         true,
         "/r?serial=ABC123"},
        {"no_proxy hosts go directly",
         {{"http_proxy", dead}, {"no_proxy", "localhost, 127.0.0.1"}},
         direct,
         true,
         "/r?serial=ABC123"},
        {"no_proxy * sends everything directly",
         {{"http_proxy", dead}, {"NO_PROXY", "*"}},
         direct,
         true,
         "/r?serial=ABC123"},
        {"a refusing proxy is no answer", {{"http_proxy", dead}}, direct, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, value] : c.environment)
            ::setenv(name, value.c_str(), 1);
        // The server's list grows over the cases, so each one is judged by the difference.
        const size_t before = server.Requests().size();
        const HttpGetResult result = HttpGet(Utf8ToUtf16(c.url));
        EXPECT_EQ(result.completed && IsReportConfirmed(result.status, result.body), c.confirmed);
        const auto requests = server.Requests();
        if (c.seenPath.empty()) {
            EXPECT_EQ(requests.size(), before);
        } else {
            ASSERT_EQ(requests.size(), before + 1);
            EXPECT_EQ(requests.back().path, c.seenPath);
        }
        // Variables left set would leak into the next case; a remaining http_proxy, for example,
        // would hide whether all_proxy works.
        for (const auto& [name, value] : c.environment)
            ::unsetenv(name);
    }
    ::close(refusing);
}

TEST_F(ReportTest, ASilentServiceIsGivenUpAtTheTotalTimeOut) {
    // Listening, so the connection is made from the backlog, but never answering.
    int port = 0;
    // The system completes connections for a listening socket even if nobody accepts them. The
    // connect time-out is therefore satisfied, and only the total one can end the call.
    const int silent = LoopbackSocket(true, port);
    ASSERT_NE(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/r";
    HttpGetOptions options;
    // Both calls below wait this long, so a short bound keeps the test quick.
    options.totalTimeoutMs = 300;
    const HttpGetResult result = HttpGet(Utf8ToUtf16(url), options);
    EXPECT_FALSE(result.completed);
    EXPECT_FALSE(SubmitDiskSerial(
        Settings(), Utf8ToUtf16(url), [] { return std::u16string(); }, options));
    EXPECT_NE(Shared().find("SubmitDiskSerialNumber=0"), std::string::npos);
    ::close(silent);
}

}  // namespace
