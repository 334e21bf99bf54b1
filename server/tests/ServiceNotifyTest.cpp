// What nexlo-server tells a service manager: a socket of the test's own stands in for systemd's
// NOTIFY_SOCKET, as a path and as an abstract name. Its lines' journal form and terminal form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <regex>

#include "server/src/ServerLog.h"
#include "server/src/ServiceNotify.h"
#include "server/tests/ServerTestSupport.h"

namespace nexlo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A datagram socket bound where NOTIFY_SOCKET will say.
class NotifyListener {
public:
    explicit NotifyListener(const std::string& address) : m_address(address) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        std::memcpy(at.sun_path, address.data(), address.size());
        // A leading '@' is only the written form of an abstract name; the kernel knows such a name
        // by a zero first byte.
        if (at.sun_path[0] == '@')
            at.sun_path[0] = '\0';
        // In an abstract name each byte within the length counts, zeros too, so the length must
        // end with the text. On Linux "@zelvo-notify-test-42" gives 2 + 21 = 23; the full size of
        // the structure would bind another name.
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
        // A constructor cannot use ASSERT_TRUE, so the outcome is kept for SetUp to check.
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), length) == 0;
    }
    ~NotifyListener() { ::close(m_fd); }
    bool bound() const { return m_bound; }
    // The next notification, empty when none comes within the patience.
    std::string next(int timeoutMs = kPatienceMs) {
        pollfd ready{m_fd, POLLIN, 0};
        // Polling first keeps recv from blocking for good: a missing notification fails the
        // caller's comparison instead of hanging the test.
        if (::poll(&ready, 1, timeoutMs) != 1)
            return {};
        char buffer[4096];
        // A datagram socket keeps message boundaries, so one call takes exactly one notification,
        // cut at 4096 bytes.
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

private:
    std::string m_address;
    int m_fd = -1;
    bool m_bound = false;
};

// Runs with the parameter true for an abstract name and false for a path. The listener is bound in
// SetUp, before a test starts a server, so the first notification already finds its receiver.
class ServiceNotifyTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        WriteRelease(m_catalogue.Path(), "Zelvo", "2.0.0.0", "installer contents", "7", "[urls]\n");
        // Abstract names are per network namespace, so the process id keeps them apart.
        m_address = GetParam() ? "@zelvo-notify-test-" + std::to_string(::getpid())
                               : m_sockets.Path("notify");
        m_listener = std::make_unique<NotifyListener>(m_address);
        ASSERT_TRUE(m_listener->bound()) << m_address;
    }
    // Port "0" lets the kernel choose a free port. Each server started here reports to the same
    // listener, so a test reads their notifications from one queue.
    std::unique_ptr<ChildProcess> Start(const std::string& mainPort) {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{NEXLO_SERVER_PATH, "--catalogue", m_catalogue.Path(),
                                     "--address", "127.0.0.2", "--port", mainPort, "--probe-port1",
                                     "0", "--probe-port2", "0"},
            std::vector<std::string>{"NOTIFY_SOCKET=" + m_address});
    }

    // Members are destroyed in reverse order: the listener closes its socket before the directory
    // that holds its path goes.
    TempDir m_catalogue;
    TempDir m_sockets;
    std::string m_address;
    std::unique_ptr<NotifyListener> m_listener;
};

// Each next() takes one datagram off the queue, so the expectations must follow the order of
// sending; one left unread would shift those after it.
TEST_P(ServiceNotifyTest, ReadyAfterBindingReloadsAndStopThroughTheSocket) {
    auto server = Start("0");
    EXPECT_EQ(m_listener->next(), "READY=1\nSTATUS=offering 1 release");
    // The matches in `port` point into this string, so it must stay unchanged while port[1] is in
    // use.
    std::string line;
    ASSERT_TRUE(server->waitForText("listening on", &line)) << server->errors();
    std::smatch port;
    ASSERT_TRUE(std::regex_search(line, port, std::regex("main port (\\d+)")));

    // A second server on the taken port never says it is ready: it says why it cannot start.
    auto second = Start(port[1]);
    // The exit can be awaited first, because a datagram already sent stays queued in the listener
    // after its sender is gone.
    EXPECT_EQ(second->wait(), 1);
    const std::string status = m_listener->next();
    EXPECT_THAT(status, StartsWith("STATUS=")) << status;
    EXPECT_THAT(status, HasSubstr(std::string(port[1]))) << status;
    EXPECT_THAT(status, ::testing::Not(HasSubstr("READY=1")));
    EXPECT_THAT(second->errors(), StartsWith("nexlo-server: "));

    // The same application is published again with a newer version, so the count in the status
    // stays at 1.
    WriteRelease(m_catalogue.Path(), "Zelvo", "2.1.0.0", "installer 2.1", "8", "[urls]\n");
    server->signal(SIGHUP);
    EXPECT_THAT(m_listener->next(), ::testing::MatchesRegex("RELOADING=1\nMONOTONIC_USEC=[0-9]+"));
    EXPECT_EQ(m_listener->next(), "READY=1\nSTATUS=offering 1 release");

    // The entry now names a file the test never writes, which makes the reload fail. READY=1 must
    // still follow RELOADING=1, or the service manager would go on waiting for the reload to end.
    WriteText(m_catalogue.Path("Zelvo/release.ini"), "app = gone.bin\n");
    server->signal(SIGHUP);
    EXPECT_THAT(m_listener->next(), StartsWith("RELOADING=1\n"));
    EXPECT_THAT(m_listener->next(),
                StartsWith("READY=1\nSTATUS=reload refused, the catalogue in use is kept: "));

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(), 0);
    EXPECT_EQ(m_listener->next(), "STOPPING=1");
}

INSTANTIATE_TEST_SUITE_P(PathAndAbstractName, ServiceNotifyTest, ::testing::Bool());

TEST(ServiceNotify, NoSocketSendsNothingAndABadOneIsReported) {
    std::string error;
    // An empty address means no service manager asked for notifications, which counts as success.
    EXPECT_TRUE(server::NotifySocket("", "READY=1", error));
    // An address must begin with '/' or '@'.
    EXPECT_FALSE(server::NotifySocket("relative/socket", "READY=1", error));
    EXPECT_THAT(error, HasSubstr("no socket address"));
    TempDir dir;
    // This address is well formed, so the failure comes only when sending.
    EXPECT_FALSE(server::NotifySocket(dir.Path("nobody-listens"), "READY=1", error));
    EXPECT_THAT(error, HasSubstr("does not take the notification"));
    // These 201 characters do not fit sun_path, which has 108 bytes on Linux.
    EXPECT_FALSE(server::NotifySocket("/" + std::string(200, 'x'), "READY=1", error));
}

TEST(ServerLog, JournalLinesCarryThePriorityAloneTerminalLinesTheNameAndStamp) {
    using server::LogPriority;
    using server::ServerLog;
    // The numbers in the journal form are syslog severities, 3 for an error to 7 for debug. The
    // journal rows set `named` both ways to show that it has no effect there.
    const struct {
        LogPriority priority;
        bool journal;
        std::string stamp;
        bool named;
        std::string line;
    } cases[] = {
        {LogPriority::Error, true, "", true, "<3>port 7700 is taken"},
        {LogPriority::Warning, true, "", true, "<4>port 7700 is taken"},
        {LogPriority::Info, true, "", true, "<6>port 7700 is taken"},
        {LogPriority::Debug, true, "", false, "<7>port 7700 is taken"},
        {LogPriority::Error, false, "", true, "nexlo-server: port 7700 is taken"},
        {LogPriority::Warning, false, "2027-01-03T05:00:00Z", true,
         "2027-01-03T05:00:00Z nexlo-server: port 7700 is taken"},
        {LogPriority::Debug, false, "2027-01-03T05:00:00Z", false,
         "2027-01-03T05:00:00Z port 7700 is taken"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerLog::Format(c.priority, "port 7700 is taken", c.journal, c.stamp, c.named),
                  c.line);
}

TEST(ServerLog, TheJournalIsTheStreamJournalStreamNames) {
    TempDir dir;
    // The file must exist before open, which is called without O_CREAT.
    WriteText(dir.Path("stream"), "");
    const int fd = ::open(dir.Path("stream").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    // JOURNAL_STREAM has the form device:inode, so a plain file can play the journal's stream.
    const std::string named = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    EXPECT_TRUE(server::IsJournalStream(named.c_str(), fd));
    // Same device, next inode: a comparison of the device alone would wrongly accept it.
    const std::string other = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1);
    for (const std::string& text :
         {other, std::string(""), std::string("x:y"), named + "x", std::to_string(info.st_dev)})
        EXPECT_FALSE(server::IsJournalStream(text.c_str(), fd)) << text;
    // getenv gives a null pointer when the variable is not set.
    EXPECT_FALSE(server::IsJournalStream(nullptr, fd));
    ::close(fd);
}

}  // namespace
}  // namespace nexlo::test
