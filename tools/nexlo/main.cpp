// nexlo: the command-line engine host. `nexlo run` loads libNexlo.so and runs the engine until
// SIGINT or SIGTERM (or the --until notification), printing every notification; `nexlo seed`
// prepares a data folder holding a release. Exit codes: 0 done, 1 the engine could not run,
// 2 bad command line or seed input.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "tools/nexlo/EngineHost.h"
#include "tools/nexlo/Folders.h"
#include "tools/nexlo/NexloOptions.h"
#include "tools/nexlo/Progress.h"
#include "tools/nexlo/Seed.h"

namespace {

using namespace nexlo::tool;

// Window message number the client gives the engine; only passed on.
constexpr uint32_t kEngineNotifyMessage = 0x046E;

std::mutex g_printMutex;
// A progress line drawn on the terminal without its line end (guarded by g_printMutex).
bool g_progressDrawn = false;

std::string Stamp() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(now.tv_usec / 1000 % 1000));
    return std::string(stamp) + millis;
}

void PrintLine(const std::string& text) {
    const std::string stamp = Stamp();
    std::lock_guard<std::mutex> lock(g_printMutex);
    // A line printed over a progress line first clears it; the next sample draws it again.
    std::printf("%s%s %s\n", g_progressDrawn ? "\r\033[K" : "", stamp.c_str(), text.c_str());
    g_progressDrawn = false;
    std::fflush(stdout);
}

// On a terminal the progress line is redrawn in place; elsewhere it is an ordinary line.
void PrintProgress(const std::string& text, bool terminal, bool finished) {
    if (!terminal) {
        PrintLine(text);
        return;
    }
    std::lock_guard<std::mutex> lock(g_printMutex);
    std::printf("\r\033[K%s%s", text.c_str(), finished ? "\n" : "");
    g_progressDrawn = !finished;
    std::fflush(stdout);
}

struct SinkContext {
    int until = 0;
    // No upconfig.dat before the start: the engine's "could not be opened" is a first run.
    bool freshFolder = false;
    std::string recordPath;
    std::atomic<bool> seededShown{false};
};

// Engine threads: print at once (the path buffers of 200/201 are only valid now).
int OnNotification(void* context, uint32_t, uint32_t, uintptr_t code, intptr_t lParam) {
    auto* sink = static_cast<SinkContext*>(context);
    if (code == NEXLO_NOTIFY_RECORD_SEEDED) {
        // The record is loaded at the folder setting and again at the start: one line says it.
        if (!sink->seededShown.exchange(true)) {
            PrintLine(std::to_string(code) + " " +
                      (sink->freshFolder ? "first run in this folder: no " + sink->recordPath +
                                               " yet, so the engine starts from an empty "
                                               "record and writes one"
                                         : NotificationText(code, lParam)));
        }
    } else {
        PrintLine(std::to_string(code) + " " + NotificationText(code, lParam));
    }
    if (sink->until != 0 && code == static_cast<uintptr_t>(sink->until))
        ::kill(::getpid(), SIGUSR1);
    return 1;
}

std::string VersionText(const char* version) {
    return version != nullptr ? version : "none";
}

int Seed(const NexloOptions& options) {
    SeedResult result;
    std::string error;
    if (SeedRelease(options.dataFolder, options.programFolder, options.seed, result, error) !=
        kSeedOk) {
        std::fprintf(stderr, "nexlo seed: %s\n", error.c_str());
        return 2;
    }
    std::printf("seeded %s (%d bytes, SHA-1 %s)\n", result.appPath.c_str(), result.appSize,
                result.appDigestHex.c_str());
    std::printf("seeded %s (%d bytes, SHA-1 %s)\n", result.iniPath.c_str(), result.iniSize,
                result.iniDigestHex.c_str());
    std::printf("wrote %s\n", result.recordPath.c_str());
    return 0;
}

int Run(const NexloOptions& options) {
    const RunOptions& run = options.run;
    namespace fs = std::filesystem;
    std::error_code ec;
    ToolFolders folders;
    std::string folderError;
    if (!PrepareFolders(options.dataFolder, options.programFolder, folders, folderError)) {
        std::fprintf(stderr, "nexlo: %s\n", folderError.c_str());
        return 2;
    }
    const std::string& data = folders.data;
    const std::string& program = folders.program;

    // The engine's threads inherit this mask, so the signals reach only sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    EngineLibrary engine;
    std::string error;
    if (!engine.load(run.library.empty() ? DefaultLibraryPath() : run.library, error)) {
        std::fprintf(stderr, "nexlo: %s\n", error.c_str());
        return 1;
    }
    SinkContext sink;
    sink.until = run.until;
    sink.recordPath = program + "/upconfig.dat";
    sink.freshFolder = !fs::exists(fs::symlink_status(sink.recordPath, ec));
    engine.setNotifySink(&OnNotification, &sink);
    if (engine.setPath(program.c_str(), data.c_str()) != NEXLO_OK) {
        std::fprintf(stderr, "nexlo: the folders must be at most 256 characters long\n");
        engine.setNotifySink(nullptr, nullptr);
        return 2;
    }
    engine.setUploadRate(run.uploadRate);
    engine.setBindAddress(run.bindAddress.c_str());
    errno = 0;
    const int32_t handle =
        engine.init(0, kEngineNotifyMessage, run.server.c_str(), run.serverPort,
                    run.localAddress.c_str(), run.localPort, run.supportTime, run.stunPort1,
                    run.stunPort2, run.alive, run.appName.c_str());
    if (handle <= 0) {
        // The engine's result names the step; errno, left by the call that failed, the reason.
        const int why = errno;
        std::fprintf(stderr, "nexlo: the engine did not start (%d): %s%s%s\n", handle,
                     InitFailureText(handle), why != 0 ? ": " : "",
                     why != 0 ? std::strerror(why) : "");
        engine.setNotifySink(nullptr, nullptr);
        return 1;
    }
    PrintLine("engine started for " + run.appName + " with server " + run.server + ":" +
              std::to_string(run.serverPort) + "; application version " +
              VersionText(engine.getVersion(NEXLO_KIND_APPLICATION)) + ", configuration version " +
              VersionText(engine.getVersion(NEXLO_KIND_CONFIGURATION)));

    // Until a stop signal: every second, how far the downloads have come.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    ProgressMeter meters[] = {ProgressMeter("application file", terminal),
                              ProgressMeter("configuration file", terminal)};
    const timespec tick{1, 0};
    int received = -1;
    while (received < 0) {
        received = ::sigtimedwait(&stopSignals, nullptr, &tick);
        if (received >= 0 || (errno != EAGAIN && errno != EINTR))
            break;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t nowMs = int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
        for (int32_t kind : {NEXLO_KIND_APPLICATION, NEXLO_KIND_CONFIGURATION}) {
            int64_t bytes = 0;
            int64_t size = 0;
            const bool running = engine.getProgress(kind, &bytes, &size) == 1;
            const std::string line = meters[kind].sample(nowMs, running, bytes, size);
            if (!line.empty())
                PrintProgress(line, terminal, !running);
        }
    }
    if (received < 0)
        received = SIGTERM;
    PrintLine(std::string("stopping (") +
              (received == SIGUSR1  ? "notification " + std::to_string(run.until) + " seen"
               : received == SIGINT ? "SIGINT"
                                    : "SIGTERM") +
              ")");
    engine.exit();
    engine.setNotifySink(nullptr, nullptr);
    PrintLine("engine stopped; application version " +
              VersionText(engine.getVersion(NEXLO_KIND_APPLICATION)) + ", configuration version " +
              VersionText(engine.getVersion(NEXLO_KIND_CONFIGURATION)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    NexloOptions options;
    std::string error;
    const int rc = ParseNexloOptions(argc, argv, options, error);
    if (std::optional<int> exitCode = cmdline::AnswerOptions(rc, "nexlo", NexloUsage(), error))
        return *exitCode;
    return options.command == Command::Seed ? Seed(options) : Run(options);
}
