// A second process for the single-instance tests. Modes (argv[1]):
//   app FOLDER NAME [ARGS...]  runs CZelvoApp::InitInstance with the command line ARGS and exits
//                              with kExitEnded + the instance result when it returns; reaching
//                              the guest check or the main window exits with their own codes.
//   hold FOLDER NAME           takes the lock, writes "ready\n" and holds it until stdin closes.
//   ask-as UID SOCKET          becomes user UID and sends the show request by hand: exit 0 when
//                              answered, 1 when the connection gave no answer, 2 when it failed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text/Utf.h"
#include "client/app/startup/CommandLine.h"
#include "client/app/startup/SingleInstance.h"
#include "client/app/startup/ZelvoApp.h"
#include "client/app/startup/tests/InstanceHelperCodes.h"

namespace {

int RunApp(int argc, char** argv) {
    CZelvoApp app;
    app.m_strInstanceFolder = argv[2];
    app.m_strInstanceName = Utf8ToUtf16(argv[3]);
    // argv[3] plays the program path: what follows it is the command line.
    app.m_lpCmdLine = JoinCommandLine(argc - 3, argv + 3);
    app.m_fnIsGuestUser = []() -> bool { std::_Exit(kExitGuestCheckReached); };
    app.m_fnRunMainWindow = []() -> int { std::_Exit(kExitMainWindowReached); };
    app.InitInstance();
    return kExitEnded + static_cast<int>(app.GetInstanceResult());
}

int Hold(char** argv) {
    CSingleInstance instance(Utf8ToUtf16(argv[3]), argv[2]);
    const CSingleInstance::Result result = instance.Acquire();
    std::printf("%s\n", result == CSingleInstance::Result::kFirst ? "ready" : "busy");
    std::fflush(stdout);
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}

int AskAs(char** argv) {
    if (setgid(static_cast<gid_t>(std::atoi(argv[2]))) != 0 ||
        setuid(static_cast<uid_t>(std::atoi(argv[2]))) != 0) {
        return 3;
    }
    const std::string path = argv[3];
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return 2;
    }
    if (send(fd, "show\n", 5, MSG_NOSIGNAL) != 5) {
        return 1;
    }
    char answer[8] = {};
    const ssize_t got = recv(fd, answer, sizeof answer - 1, 0);
    close(fd);
    return got > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "app" && argc >= 4) {
        return RunApp(argc, argv);
    }
    if (mode == "hold" && argc == 4) {
        return Hold(argv);
    }
    if (mode == "ask-as" && argc == 4) {
        return AskAs(argv);
    }
    return 64;
}
