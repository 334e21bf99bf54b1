// The shipped libNexlo.so through its C interface, loaded by full path as the client loads it.
// Each test runs in its own process, so each gets a freshly loaded library.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Nexlo.h"
#include "engine/src/store/UpConfigRecord.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

// One notification as it reached NexloHost_PostMessage: `code` is the wParam, and the last
// argument is not kept because no test looks at it.
struct Posted {
    uint32_t window;
    uint32_t message;
    uintptr_t code;
};

// Guards g_posted, which the engine's threads fill while the test's own thread clears or reads it.
std::mutex g_postedMutex;
std::vector<Posted> g_posted;

// Returns a copy, so callers can count and compare without holding the lock. It takes
// g_postedMutex itself, and that mutex is not recursive: a caller that already holds it would
// deadlock.
std::vector<uintptr_t> postedCodes() {
    std::lock_guard lock(g_postedMutex);
    std::vector<uintptr_t> codes;
    for (const Posted& p : g_posted)
        codes.push_back(p.code);
    return codes;
}

}  // namespace

// The host's posting function, found by the engine in this executable.
extern "C" __attribute__((visibility("default"))) int NexloHost_PostMessage(uint32_t window,
                                                                            uint32_t message,
                                                                            uintptr_t wParam,
                                                                            intptr_t) {
    std::lock_guard lock(g_postedMutex);
    g_posted.push_back(Posted{window, message, wParam});
    return 1;
}

namespace {

// A UDP socket bound to a free port of every address, so that port is taken; -1 on failure.
int HoldFreeUdpPort(int& port) {
    // The caller owns the returned socket; the port stays taken until that socket is closed.
    // `port` is written only on success.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    if (holder < 0)
        return -1;
    // The braces zero sin_port, and binding to port 0 lets the system choose a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof address;
    // getsockname runs only after a successful bind and overwrites `address` with the port that
    // was chosen. If either call fails, the socket is closed before -1 is returned.
    if (bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(holder);
        return -1;
    }
    // Nexlo_Init gets its ports in host order. Without the conversion, port 8000 (bytes 1F 40)
    // would read as 16415 on a little-endian machine.
    port = ntohs(address.sin_port);
    return holder;
}

// Loads the library afresh for a test, with a program and a data folder of its own, and has both
// named through Nexlo_SetPath before the test body runs.
class NexloLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        program = root + "/program";
        data = root + "/data";
        ASSERT_EQ(mkdir(program.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        // Set before dlopen, so the library finds it however early it looks. The roaming folder
        // itself is not created here; the default folder test relies on its absence.
        setenv("ZELVO_ROAMING_APPDATA", (root + "/roaming").c_str(), 1);
        {
            // The inner block releases the lock before the library is loaded, so that no
            // notification has to wait for this thread, or deadlock on it.
            std::lock_guard lock(g_postedMutex);
            g_posted.clear();
        }
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test.
        // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are reached
        // through this handle.
        library = dlopen(NEXLO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        // These pointers are valid only while this handle is loaded. A test that closes and
        // reopens the library must look up again each one it goes on to use.
        setPath = reinterpret_cast<NexloSetPathFn>(dlsym(library, "Nexlo_SetPath"));
        init = reinterpret_cast<NexloInitFn>(dlsym(library, "Nexlo_Init"));
        getVer = reinterpret_cast<NexloGetVerFn>(dlsym(library, "Nexlo_GetVer"));
        exitEngine = reinterpret_cast<NexloExitFn>(dlsym(library, "Nexlo_Exit"));
        ASSERT_TRUE(setPath && init && getVer && exitEngine);
        ASSERT_EQ(setPath(program.c_str(), data.c_str()), 0);
    }
    // Runs even when SetUp stopped at a failed assertion, so the handle may be null. A test that
    // unloads the library itself must leave null here too, or it would be closed twice.
    void TearDown() override {
        if (library != nullptr)
            dlclose(library);
    }

    // Calls Nexlo_Init with fixed values for what no test varies. The result is above zero for a
    // running engine and one of the NEXLO_ERR codes for a refused start.
    int32_t start(const char* appName, int32_t localPort = 0, const char* server = "127.0.0.2",
                  uint32_t window = 7) {
        return init(window, 0x046E, server, 8000, "127.0.0.1", localPort, 600, 8001, 8002, 20,
                    appName);
    }
    // Writes the record's bytes in memory as the whole of upconfig.dat. The versions are copied
    // without a length check, so they must fit their fields with the closing zero. SetUp has named
    // the folders before this file exists, so the tests call setPath again afterwards.
    void writeRecord(const char* appVersion, const char* iniVersion) {
        nexlo::UpConfigRecord record;
        std::strcpy(record.appName, "Zelvo");
        std::strcpy(record.appVersion, appVersion);
        std::strcpy(record.iniVersion, iniVersion);
        std::ofstream out(program + "/upconfig.dat", std::ios::binary);
        out.write(reinterpret_cast<const char*>(&record), sizeof record);
    }

    zelvo::test::TempDir dir{"nexlo-lib"};
    // Initialised from `dir`, which therefore has to be declared first. `program` and `data` stay
    // empty until SetUp.
    std::string root = dir.Path(), program, data;
    void* library = nullptr;
    NexloSetPathFn setPath = nullptr;
    NexloInitFn init = nullptr;
    NexloGetVerFn getVer = nullptr;
    NexloExitFn exitEngine = nullptr;
};

TEST_F(NexloLibraryTest, ExportsTheEntryPointsAndPlaceholdersOnly) {
    auto fn = reinterpret_cast<int (*)()>(dlsym(library, "fnNexlo"));
    // nNexlo is a variable, so dlsym gives its address and the value is read through the pointer.
    auto value = reinterpret_cast<int*>(dlsym(library, "nNexlo"));
    ASSERT_NE(fn, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(*value, 0);
    EXPECT_NE(dlsym(library, "Nexlo_SetNotifySink"), nullptr);
    // The mangled name of the constructor CNexlo::CNexlo().
    EXPECT_NE(dlsym(library, "_ZN6CNexloC1Ev"), nullptr);
    // The engine's own code stays inside the library.
    EXPECT_EQ(dlsym(library, "_ZN5nexlo12UpdateEngine4exitEv"), nullptr);
    // An absence check holds only for the exact mangled name, here nexlo::DebugLine(const char*,
    // ...). If the function is renamed or its parameters change, the name has to follow, or the
    // check passes without testing anything.
    EXPECT_EQ(dlsym(library, "_ZN5nexlo11DebugLineEPKcz"), nullptr);
}

TEST_F(NexloLibraryTest, ExitBeforeInitReturnsZero) {
    EXPECT_EQ(exitEngine(), 0);
    EXPECT_EQ(exitEngine(), 0);
}

TEST_F(NexloLibraryTest, ApplicationNameMustHaveOneTo99Characters) {
    EXPECT_EQ(start(nullptr), NEXLO_ERR_APP_NAME);
    EXPECT_EQ(start(""), NEXLO_ERR_APP_NAME);
    EXPECT_EQ(start(std::string(100, 'a').c_str()), NEXLO_ERR_APP_NAME);
    // Refused before the record is touched: nothing was written.
    EXPECT_NE(access((program + "/upconfig.dat").c_str(), F_OK), 0);
    EXPECT_GT(start(std::string(99, 'a').c_str()), 0);
    // The accepted start has created the record by the time Nexlo_Init returns, which gives the
    // absence check above its meaning.
    EXPECT_EQ(access((program + "/upconfig.dat").c_str(), F_OK), 0);
    EXPECT_EQ(exitEngine(), 0);
}

TEST_F(NexloLibraryTest, UnresolvableServerIsRefusedBeforeAnySocket) {
    int port = 0;
    const int holder = HoldFreeUdpPort(port);
    // With no port held, `port` would still be 0 and the order of the checks would not be tested.
    ASSERT_GE(holder, 0);
    // The port is taken, yet the answer is -5, not -2: the server is checked first.
    EXPECT_EQ(start("Zelvo", port, "0.0.0.0"), NEXLO_ERR_SERVER);
    EXPECT_EQ(start("Zelvo", port, ""), NEXLO_ERR_SERVER);
    EXPECT_EQ(start("Zelvo", port, nullptr), NEXLO_ERR_SERVER);
    close(holder);
}

TEST_F(NexloLibraryTest, PortInUseIsRefusedAndLeavesThePortFreeForALaterStart) {
    int port = 0;
    const int holder = HoldFreeUdpPort(port);
    ASSERT_GE(holder, 0);

    EXPECT_EQ(start("Zelvo", port), NEXLO_ERR_BIND);
    // Once the holder is gone, only a socket left over from the refused start could still block
    // the port, so the next start shows that there is none.
    close(holder);
    EXPECT_GT(start("Zelvo", port), 0);
    EXPECT_EQ(exitEngine(), 0);
}

TEST_F(NexloLibraryTest, ReinitialisationWhileRunningStopsAndStartsAgain) {
    ASSERT_GT(start("Zelvo"), 0);
    ASSERT_GT(start("Zelvo"), 0);
    // A failing start after a running one leaves the engine stopped.
    EXPECT_EQ(start(""), NEXLO_ERR_APP_NAME);
    // The exact counts below hold only once no engine thread can post any more, so the engine is
    // stopped before they are taken.
    EXPECT_EQ(exitEngine(), 0);
    // Every thread of both runs announced itself once, to the given window and message.
    std::vector<uintptr_t> codes = postedCodes();
    // Two successful starts give two of each code; the refused third start adds none.
    for (uintptr_t code : {100u, 101u, 102u}) {
        EXPECT_EQ(std::count(codes.begin(), codes.end(), code), 2) << code;
    }
    // Taken only after postedCodes() has returned, since that function locks the same mutex.
    std::lock_guard lock(g_postedMutex);
    for (const Posted& p : g_posted) {
        EXPECT_EQ(p.window, 7u);
        EXPECT_EQ(p.message, 0x046Eu);
    }
}

// Window 0 silences the host's function only: with a sink registered, as in the next test, the
// same start is reported in full.
TEST_F(NexloLibraryTest, PostsToWindowZeroGoNowhere) {
    ASSERT_GT(start("Zelvo", 0, "127.0.0.2", 0), 0);
    EXPECT_EQ(exitEngine(), 0);
    EXPECT_TRUE(postedCodes().empty());
}

TEST_F(NexloLibraryTest, RegisteredSinkTakesEveryNotification) {
    auto setSink = reinterpret_cast<NexloSetNotifySinkFn>(dlsym(library, "Nexlo_SetNotifySink"));
    ASSERT_NE(setSink, nullptr);
    struct Seen {
        std::mutex mutex;
        std::vector<uintptr_t> codes;
    } seen;
    // Registered before the start, because code 251 is posted during it. The lambda captures
    // nothing, so it converts to a plain function pointer and reaches `seen` through the context
    // argument.
    setSink(
        [](void* context, uint32_t, uint32_t, uintptr_t code, intptr_t) {
            auto* s = static_cast<Seen*>(context);
            std::lock_guard lock(s->mutex);
            s->codes.push_back(code);
            return 1;
        },
        &seen);
    // No upconfig.dat: the record is seeded (251) at start, before the threads announce
    // themselves.
    ASSERT_GT(start("Zelvo", 0, "127.0.0.2", 0), 0);
    EXPECT_EQ(exitEngine(), 0);
    // `seen` lives on this test's stack, so the sink is withdrawn before it goes out of scope.
    setSink(nullptr, nullptr);
    EXPECT_TRUE(postedCodes().empty());
    // Locked only after Nexlo_Exit: holding this mutex during the exit would block any engine
    // thread still delivering to the sink.
    std::lock_guard lock(seen.mutex);
    ASSERT_FALSE(seen.codes.empty());
    EXPECT_EQ(seen.codes.front(), 251u);
    for (uintptr_t code : {100u, 101u, 102u}) {
        EXPECT_EQ(std::count(seen.codes.begin(), seen.codes.end(), code), 1) << code;
    }
}

// Index 0 asks for the application version, backed by App.<version> in the data folder, and index
// 1 for the configuration version, backed by Ini.<version>. Any other index tried gives null.
TEST_F(NexloLibraryTest, GetVerNeedsTheFileOfTheRecordedVersion) {
    writeRecord("1.2.0.0", "5");
    ASSERT_EQ(setPath(program.c_str(), data.c_str()), 0);
    EXPECT_EQ(getVer(0), nullptr);  // recorded, but no such file
    EXPECT_EQ(getVer(1), nullptr);
    EXPECT_EQ(getVer(2), nullptr);
    EXPECT_EQ(getVer(-1), nullptr);

    zelvo::test::WriteText(data + "/App.1.2.0.0", "installer");
    zelvo::test::WriteText(data + "/Ini.5", "configuration");
    // A program folder with a trailing '/' and a data folder without one name the same files.
    ASSERT_EQ(setPath((program + "/").c_str(), data.c_str()), 0);
    ASSERT_NE(getVer(0), nullptr);
    EXPECT_STREQ(getVer(0), "1.2.0.0");
    ASSERT_NE(getVer(1), nullptr);
    EXPECT_STREQ(getVer(1), "5");
    // Both files exist now, so this null comes from the index and not from a missing file.
    EXPECT_EQ(getVer(2), nullptr);
}

TEST_F(NexloLibraryTest, SetPathRefusesFoldersLongerThan256Characters) {
    writeRecord("1.2.0.0", "5");
    zelvo::test::WriteText(data + "/App.1.2.0.0", "installer");
    ASSERT_EQ(setPath(program.c_str(), data.c_str()), 0);
    ASSERT_NE(getVer(0), nullptr);
    // The slash counts: this path has 257 characters and is refused, while `longest` below has 256
    // and is accepted. That folder is never created, so acceptance does not depend on its
    // existence.
    const std::string tooLong = "/" + std::string(256, 'x');
    EXPECT_EQ(setPath(tooLong.c_str(), nullptr), NEXLO_ERR_PATH_TOO_LONG);
    EXPECT_EQ(setPath(nullptr, tooLong.c_str()), NEXLO_ERR_PATH_TOO_LONG);
    // Nothing changed: the same record and files are still found.
    ASSERT_NE(getVer(0), nullptr);
    EXPECT_STREQ(getVer(0), "1.2.0.0");
    const std::string longest = "/" + std::string(255, 'x');
    EXPECT_EQ(setPath(longest.c_str(), nullptr), 0);
}

TEST_F(NexloLibraryTest, TheDefaultDataFolderIsMadeOnlyWhenTheHostNamesNone) {
    // The library was loaded with ZELVO_ROAMING_APPDATA pointing into the test folder, and the
    // host named both folders: nothing was written under the roaming folder.
    const std::string made = root + "/roaming/Orvex/Zelvo";
    EXPECT_NE(access((root + "/roaming").c_str(), F_OK), 0);
    // The lambdas capture `this` and not the function pointers, so each call uses the pointers
    // looked up after the reload.
    const struct {
        const char* step;
        std::function<void()> use;
    } firstUses[] = {
        {"version", [this] { getVer(0); }},
        {"program folder alone", [this] { EXPECT_EQ(setPath(program.c_str(), nullptr), 0); }},
    };
    for (const auto& use : firstUses) {
        SCOPED_TRACE(use.step);
        // Removes what the previous round made, so that the folder found at the end of a round
        // comes from that round's own first use.
        std::filesystem::remove_all(root + "/roaming");
        // SetUp opened the library once, so this gives up the only handle, and the next dlopen
        // starts without the folders named in SetUp.
        ASSERT_EQ(dlclose(library), 0);
        library = dlopen(NEXLO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        // Only the two functions used below are looked up again; `init` and `exitEngine` still
        // hold addresses from the closed handle and must not be called after this.
        setPath = reinterpret_cast<NexloSetPathFn>(dlsym(library, "Nexlo_SetPath"));
        getVer = reinterpret_cast<NexloGetVerFn>(dlsym(library, "Nexlo_GetVer"));
        // Loading alone makes nothing; the first use without a data folder makes the default.
        EXPECT_NE(access((root + "/roaming").c_str(), F_OK), 0);
        use.use();
        EXPECT_EQ(access(made.c_str(), F_OK), 0);
    }
}

}  // namespace

namespace {

TEST_F(NexloLibraryTest, UnloadingStopsARunningEngineAndFreesItsPort) {
    // Borrows a free port from the system and gives it back before the engine starts. `address`
    // keeps the number in network order, for the start and for the final bind.
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
    close(probe);

    ASSERT_GT(start("Zelvo", ntohs(address.sin_port)), 0);
    ASSERT_EQ(dlclose(library), 0);  // no Nexlo_Exit: the unload stops the threads itself
    // Keeps TearDown from closing the same handle again.
    library = nullptr;
    int again = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(again, 0);
    // Neither socket sets an address reuse option, so this bind succeeds only if the engine's
    // socket was closed during the unload.
    EXPECT_EQ(bind(again, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(again);
}

}  // namespace
