// The client's engine binding with injected platform pieces and a fake engine library: the
// binding by full path, the update step in its order, the signed installer offer, the updater
// start and the stop at quit on its own thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text/Utf.h"
#include "client/services/engine/EngineBinding.h"
#include "client/services/engine/EngineProblems.h"
#include "client/state/ClientSettings.h"
#include "common/signing/SignedFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// What the fake library's entry points saw. The entry points are plain C functions, so they
// reach the test through this one instance.
struct FakeEngine {
    // Guards the call log and the exit fields, which the stop thread and the test thread both
    // touch in the stop tests.
    std::mutex mutex;
    // Signalled for two events, the entry into the exit call and its release, so each waiter tests
    // its own flag as the wait predicate.
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::string setPathProgram, setPathData;
    // 0 counts as success; a test sets -1 to provoke the SetPath message.
    int setPathResult = 0;
    // 1 passes as an accepted start; -2 is what the refusal case uses to get a line on stderr.
    int initResult = 1;
    // Null means the engine reports no version, so nothing is offered. The pointer is handed out
    // as it is, so the text must outlive the binding's calls; the tests assign string literals.
    const char* version = nullptr;
    // FakeInit fills this by position, so the field order is part of its contract: a swap of two
    // integers here would still compile and mix up the recorded values.
    struct InitArgs {
        uint32_t hwnd = 0, message = 0;
        std::string server, localAddress, appName;
        int32_t serverPort = 0, localPort = 0, supportTime = 0, stun1 = 0, stun2 = 0, alive = 0;
    } init;
    int32_t uploadRate = -1;  // -1: never set
    // The stop: blocks until released, records its thread.
    bool exitEntered = false, exitReleased = true, exitReturned = false;
    std::thread::id exitThread;
};
// Set by SetUp and cleared by TearDown. The entry points dereference it without a check, so they
// may run just while a fixture is alive.
FakeEngine* g_fake = nullptr;

// Takes the mutex itself. FakeExit already holds that mutex and therefore appends to the log
// directly; calling Record there would lock a non-recursive mutex twice.
void Record(const std::string& call) {
    std::lock_guard lock(g_fake->mutex);
    g_fake->calls.push_back(call);
}

extern "C" int32_t FakeSetPath(const char* program, const char* data) {
    Record("SetPath");
    // Copied into strings, so the checks after the step do not depend on how long the caller keeps
    // its buffers.
    g_fake->setPathProgram = program;
    g_fake->setPathData = data;
    return g_fake->setPathResult;
}
extern "C" int32_t FakeInit(uint32_t hwnd, uint32_t message, const char* server, int32_t serverPort,
                            const char* localAddress, int32_t localPort, int32_t supportTime,
                            int32_t stun1, int32_t stun2, int32_t alive, const char* appName) {
    Record("Init");
    // The order is that of InitArgs, not of the parameters: the three texts come first, then the
    // six numbers.
    g_fake->init = {hwnd,      message,     server, localAddress, appName, serverPort,
                    localPort, supportTime, stun1,  stun2,        alive};
    return g_fake->initResult;
}
extern "C" void FakeSetUploadRate(int32_t kibPerSecond) {
    Record("SetUploadRate");
    g_fake->uploadRate = kibPerSecond;
}
extern "C" const char* FakeGetVer(int32_t kind) {
    // The kind becomes part of the logged name, so a request for kind 0 shows up as "GetVer0" and
    // another kind would break the expected call lists.
    Record("GetVer" + std::to_string(kind));
    return kind == 0 ? g_fake->version : nullptr;
}
extern "C" int32_t FakeExit() {
    // A unique_lock, because the wait below has to give the mutex up; otherwise the test could
    // neither look at the flags nor set exitReleased.
    std::unique_lock lock(g_fake->mutex);
    g_fake->calls.push_back("Exit");
    g_fake->exitEntered = true;
    g_fake->exitThread = std::this_thread::get_id();
    g_fake->changed.notify_all();
    // exitReleased starts as true, so the wait ends at once unless a test has cleared it before
    // asking for the stop.
    g_fake->changed.wait(lock, [] { return g_fake->exitReleased; });
    // Set with the mutex held again, as the last step before returning; the unload hook reads it
    // to tell whether the library is released too early.
    g_fake->exitReturned = true;
    return 0;
}

// Gives a handle that is not null and belongs to no real library; the byte itself is not read.
char g_fakeLibrary;  // its address is the fake library handle

using zelvo::test::ReadText;

// Holds every key the start needs. Each key sits at the start of a line and the text ends inside
// [Nexlo] with a line break, so tests can replace one line or append another to the section.
constexpr char kFullNexlo[] =
    "[Nexlo]\nServer=127.0.0.2\nServerPort=8000\nLocalPort=9001\nSupportTime=600\n"
    "stun1=8001\nstun2=8002\nalive=30\nAppname=Zelvo\n";

class EngineBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Program());
        fs::create_directories(Shared());
        fs::create_directories(m_root + "/user");
        WriteConfigure(kFullNexlo);
        WriteInstalledVersion("1.0.0.0");
        // The private key stays outside the program folder for WriteDownload; the public half goes
        // beside the program under the release key's file name. A failure here ends SetUp and the
        // test body does not run.
        ASSERT_EQ(signing::GenerateKeyPair(m_root + "/release.pem",
                                           Program() + "/" + signing::kReleaseKeyFileName),
                  signing::kSignOk);
        g_fake = &m_fake;
    }
    void TearDown() override { g_fake = nullptr; }

    std::string Program() const { return m_root + "/program"; }
    std::string Shared() const { return m_root + "/shared"; }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is on disk before anything reads it.
    void WriteConfigure(const std::string& text) {
        std::ofstream(Program() + "/Configure.ini") << text;
    }
    void WriteInstalledVersion(const std::string& version) {
        std::ofstream(m_root + "/version.ini") << "[Zelvo]\nVersion=" << version << "\n";
    }
    // Built anew for each call, so a test can rewrite the files between two steps and pass
    // settings made after the change.
    ClientSettings Settings() const {
        return ClientSettings(
            SettingsFolders{Utf8ToUtf16(Program()), Utf8ToUtf16(m_root + "/user"),
                            Utf8ToUtf16(Shared()), Utf8ToUtf16(m_root + "/c"), 7, u""},
            Utf8ToUtf16(m_root + "/version.ini"));
    }
    // A downloaded installer "App." + version, signed with the test publisher's key or not.
    // `said`: what the signature says instead (another kind of file or another version).
    void WriteDownload(const std::string& version, bool sign, const std::string& body = "setup",
                       std::optional<signing::SignedStatement> said = std::nullopt) {
        // The plain body is what an unsigned download contains; signing replaces it below with the
        // complete signed file.
        std::vector<std::uint8_t> bytes(body.begin(), body.end());
        if (sign) {
            signing::Key key;
            // The key is read from disk each time, so a test that regenerates release.pem changes
            // the signer of later downloads. A failed ASSERT leaves this helper but not the test
            // that called it.
            ASSERT_EQ(signing::LoadPrivateKeyFile(m_root + "/release.pem", key), signing::kSignOk);
            std::vector<std::uint8_t> signedFile;
            // Without `said`, the statement matches the file: an installer of the same version as
            // in its name. With it, the name and the signed statement can disagree while the
            // signature is still made by the usual steps.
            ASSERT_EQ(signing::SignPayload(bytes,
                                           said.value_or(signing::SignedStatement{
                                               signing::SignedKind::kInstaller, version}),
                                           key, signedFile),
                      signing::kSignOk);
            bytes = signedFile;
        }
        ASSERT_EQ(signing::WriteWholeFile(Shared() + "/App." + version, bytes, 0644),
                  signing::kSignOk);
    }

    // Pieces that record into `events`; the library is the fake one unless `library` is false.
    EnginePlatform Platform(bool library = true) {
        // The pieces capture the fixture and read its members when they are called, not when they
        // are made, so a binding must be gone before the fixture is.
        EnginePlatform p;
        p.loadLibrary = [this, library](const std::string& path) -> void* {
            events.push_back("load " + path);
            return library ? &g_fakeLibrary : nullptr;
        };
        p.findSymbol = [this](void*, const char* name) -> void* {
            const std::string n = name;
            // Checked at lookup time, so a test has to set the name before it makes the binding
            // that shall lack the entry point.
            if (missingSymbol == n)
                return nullptr;
            // Function addresses travel as void*, as they do from dlsym on POSIX systems.
            if (n == "Nexlo_SetPath")
                return reinterpret_cast<void*>(&FakeSetPath);
            if (n == "Nexlo_Init")
                return reinterpret_cast<void*>(&FakeInit);
            if (n == "Nexlo_GetVer")
                return reinterpret_cast<void*>(&FakeGetVer);
            if (n == "Nexlo_Exit")
                return reinterpret_cast<void*>(&FakeExit);
            if (n == "Nexlo_SetUploadRate")
                return reinterpret_cast<void*>(&FakeSetUploadRate);
            return nullptr;
        };
        p.unloadLibrary = [this](void*) {
            std::lock_guard lock(m_fake.mutex);
            // An unload while FakeExit has been entered but has not returned gets its own text, so
            // a premature release shows in the event list rather than depending on a crash.
            events.push_back(m_fake.exitEntered && !m_fake.exitReturned ? "unload during exit"
                                                                        : "unload");
        };
        // Records and reports success without touching a file; the test of the real copy replaces
        // this piece with null.
        p.copyFile = [this](const std::u16string& from, const std::u16string& to) {
            events.push_back("copy " + Utf16ToUtf8(from) + " -> " + Utf16ToUtf8(to));
            return true;
        };
        p.startProgram = [this](const std::u16string& path, const std::u16string& folder) {
            // The brackets make an empty working folder visible: it is logged as "in []".
            events.push_back("start " + Utf16ToUtf8(path) + " in [" + Utf16ToUtf8(folder) + "]");
            return true;
        };
        p.messageBox = [this](ui::HWND owner, std::u16string_view text,
                              std::u16string_view caption) {
            // The owner is logged as a number, so a test can see that the window handle it passed
            // in reached the message.
            events.push_back("message " + Utf16ToUtf8(text) + " | " + Utf16ToUtf8(caption) + " | " +
                             std::to_string(owner));
        };
        p.localAddress = [this](std::u16string_view server) {
            // Keeps the server text that was asked about, which shows that the route is looked up
            // for the configured server. An empty `localAddress` plays the part of no route.
            askedRoute = Utf16ToUtf8(server);
            return localAddress;
        };
        // Either the configured port comes back unchanged or 0 stands for a port held by someone
        // else.
        p.localPort = [this](int configured) { return portTaken ? 0 : configured; };
        p.sharedDataFolder = [this] { return Utf8ToUtf16(Shared()); };
        return p;
    }
    // Making a binding already loads the library and so leaves a "load" event; tests that compare
    // later events clear the list first.
    std::unique_ptr<CEngineBinding> Make(bool library = true) {
        return std::make_unique<CEngineBinding>(Utf8ToUtf16(Program()), Platform(library));
    }
    // Returns a copy made under the mutex, since the stop may be logging from its own thread.
    std::vector<std::string> Calls() {
        std::lock_guard lock(m_fake.mutex);
        return m_fake.calls;
    }
    // The target name is the same for each version, so one offer replaces the copy of an earlier
    // one.
    std::string CopyEvent(const std::string& version) const {
        return "copy " + Shared() + "/App." + version + " -> " + Shared() + "/UpgradeSetupFile.exe";
    }
    // The start that follows an offer passes an empty working folder, unlike RunUpdater, which
    // passes the program folder.
    std::string RaveloStart() const { return "start " + Program() + "/Ravelo/Ravelo in []"; }

    // Must stay declared before m_root, whose initializer calls it; members are initialized in the
    // order of their declaration. Being first, it is also destroyed last.
    zelvo::test::TempDir m_dir{"binding"};
    std::string m_root = m_dir.Path();
    FakeEngine m_fake;
    std::vector<std::string> events;
    std::string missingSymbol;
    std::u16string localAddress = u"192.0.2.7";
    std::string askedRoute;
    bool portTaken = false;
};

using Events = std::vector<std::string>;

TEST_F(EngineBindingTest, BindsTheLibraryBesideTheProgramByItsFullPath) {
    auto binding = Make();
    // Comparing the whole list also shows that construction causes this one event and nothing
    // more.
    ASSERT_EQ(events, Events{"load " + Program() + "/libNexlo.so"});
    EXPECT_TRUE(binding->IsLoaded());
    EXPECT_EQ(binding->SetPathEntry(), &FakeSetPath);
    EXPECT_EQ(binding->GetVerEntry(), &FakeGetVer);
    EXPECT_EQ(binding->InitEntry(), &FakeInit);
    EXPECT_EQ(binding->ExitEntry(), &FakeExit);
    binding.reset();
    EXPECT_EQ(events.back(), "unload");
    // Nothing runs in the engine just because the client bound and released it.
    EXPECT_TRUE(Calls().empty());
}

// Null platform pieces select the real loader, which finds no library in the temporary program
// folder. All four entries are then null, yet the step still returns 0.
TEST_F(EngineBindingTest, WithoutTheLibraryTheStepOnlyShowsTheSetPathMessageOnce) {
    // The real loader on a program folder without the library.
    EnginePlatform platform = Platform();
    platform.loadLibrary = nullptr;
    platform.findSymbol = nullptr;
    platform.unloadLibrary = nullptr;
    // A signed, newer installer is ready in the shared folder, so the absence of an offer comes
    // from having no engine to name a version.
    WriteDownload("1.0.1.0", true);
    auto binding = std::make_unique<CEngineBinding>(Utf8ToUtf16(Program()), platform);
    EXPECT_FALSE(binding->IsLoaded());
    EXPECT_EQ(binding->SetPathEntry(), nullptr);
    EXPECT_EQ(binding->GetVerEntry(), nullptr);
    EXPECT_EQ(binding->InitEntry(), nullptr);
    EXPECT_EQ(binding->ExitEntry(), nullptr);
    EXPECT_EQ(binding->StartUpdateEngine(42, Settings()), 0);
    // Nothing offered (no engine to ask), one message, owned by the main window.
    EXPECT_EQ(events, Events{"message m_pNexlo_SetPath失败 | Pinvo | 42"});
    // With no exit entry to call, both the stop and the destructor must still return.
    binding->StopAtQuit();
    binding.reset();
}

TEST_F(EngineBindingTest, TheRealEngineLibraryBindsAllFourEntryPoints) {
    const char* stage = std::getenv("ZELVO_STAGE_DIR");
    // A missing stage folder fails the test instead of skipping it, so a run without the built
    // library does not pass unnoticed.
    ASSERT_NE(stage, nullptr);
    ASSERT_TRUE(fs::exists(std::string(stage) + "/libNexlo.so"));
    // The engine makes its default data folder on load; keep it inside this test.
    setenv("ZELVO_ROAMING_APPDATA", (m_root + "/roaming").c_str(), 1);
    {
        // Scoped so that the binding is destroyed before the environment variable is removed.
        CEngineBinding binding(Utf8ToUtf16(stage));
        EXPECT_TRUE(binding.IsLoaded());
        EXPECT_NE(binding.SetPathEntry(), nullptr);
        EXPECT_NE(binding.GetVerEntry(), nullptr);
        EXPECT_NE(binding.InitEntry(), nullptr);
        EXPECT_NE(binding.ExitEntry(), nullptr);
        // Calls through the bound address, which shows that it can be used and not just that the
        // lookup found something.
        EXPECT_EQ(binding.GetVerEntry()(2), nullptr);
    }
    unsetenv("ZELVO_ROAMING_APPDATA");
    // A relative program folder is never handed to the loader.
    std::vector<std::string> loads;
    EnginePlatform platform;
    platform.loadLibrary = [&loads](const std::string& path) -> void* {
        loads.push_back(path);
        return nullptr;
    };
    // The folder "program" does not start at the root, so the binding must refuse it before the
    // injected loader is reached; `loads` staying empty proves that.
    CEngineBinding relative(u"program", platform);
    EXPECT_FALSE(relative.IsLoaded());
    EXPECT_TRUE(loads.empty());
}

// A missing Init just drops that call, and the result is still 0. A missing SetPath is reported
// like a failing one, and Init follows all the same.
TEST_F(EngineBindingTest, AMissingEntryPointIsSkipped) {
    missingSymbol = "Nexlo_Init";
    auto binding = Make();
    EXPECT_EQ(binding->InitEntry(), nullptr);
    EXPECT_EQ(binding->StartUpdateEngine(1, Settings()), 0);
    EXPECT_EQ(Calls(), (Events{"GetVer0", "SetPath"}));

    missingSymbol = "Nexlo_SetPath";
    g_fake->calls.clear();
    events.clear();
    // The first binding is still alive and keeps the entries it looked up; the changed name
    // affects just this new one.
    auto second = Make();
    EXPECT_EQ(second->StartUpdateEngine(1, Settings()), 0);
    EXPECT_EQ(Calls(), (Events{"GetVer0", "Init"}));
    EXPECT_EQ(events.back(), "message m_pNexlo_SetPath失败 | Pinvo | 1");
}

TEST_F(EngineBindingTest, VersionsAreComparedAsText) {
    struct Case {
        const char* engine;
        const char* installed;
        bool offered;
    };
    const Case cases[] = {
        {"1.0.1.0", "1.0.0.0", true},
        {"1.0.1.0", "1.0.1.0", false},
        {"1.0.0.9", "1.0.1.0", false},
        // Text order: 1.0.10.0 sorts before 1.0.9.0, so it is not offered.
        {"1.0.10.0", "1.0.9.0", false},
        {"1.0.9.0", "1.0.10.0", true},
        // A prefix sorts first.
        {"1.0.0.0.1", "1.0.0.0", true},
        {"1.0.0", "1.0.0.0", false},
        {nullptr, "1.0.0.0", false},
    };
    for (const Case& c : cases) {
        // Drops the "unload" that the previous row's binding left when it went out of scope.
        events.clear();
        WriteInstalledVersion(c.installed);
        // The signed file exists for each version the engine names, so a refused row is decided by
        // the comparison and not by a missing download.
        if (c.engine)
            WriteDownload(c.engine, true);
        m_fake.version = c.engine;
        auto binding = Make();
        // Drops the "load" event, leaving just what the offer does.
        events.clear();
        EXPECT_EQ(binding->OfferInstaller(Settings()), c.offered)
            << c.engine << " vs " << c.installed;
        if (c.offered)
            EXPECT_EQ(events, (Events{CopyEvent(c.engine), RaveloStart()}));
        else
            EXPECT_TRUE(events.empty()) << c.engine;
    }
    EXPECT_TRUE(IsNewerVersionText(u"b", u"a"));
    // Equal texts are not newer, even when both are empty.
    EXPECT_FALSE(IsNewerVersionText(u"", u""));
}

// One complete step: the engine is asked for its version, the newer installer is copied and Ravelo
// started, then the engine gets its folders and its start values.
TEST_F(EngineBindingTest, TheOfferComesBeforeTheEngineStartWithTheSettingsOfConfigure) {
    WriteDownload("1.0.1.0", true);
    m_fake.version = "1.0.1.0";
    auto binding = Make();
    events.clear();
    EXPECT_EQ(binding->StartUpdateEngine(77, Settings()), 0);
    EXPECT_EQ(events, (Events{CopyEvent("1.0.1.0"), RaveloStart()}));
    EXPECT_EQ(Calls(), (Events{"GetVer0", "SetPath", "Init"}));
    // Both folder arguments are the shared data folder, not the program folder.
    EXPECT_EQ(m_fake.setPathProgram, Shared());
    EXPECT_EQ(m_fake.setPathData, Shared());
    const FakeEngine::InitArgs& a = m_fake.init;
    EXPECT_EQ(a.hwnd, 77u);
    EXPECT_EQ(a.message, 0x046Eu);
    EXPECT_EQ(a.server, "127.0.0.2");
    EXPECT_EQ(a.serverPort, 8000);
    EXPECT_EQ(a.localAddress, "192.0.2.7");
    EXPECT_EQ(askedRoute, "127.0.0.2") << "the address of the route towards the server";
    EXPECT_EQ(a.localPort, 9001);
    EXPECT_EQ(a.supportTime, 600);
    EXPECT_EQ(a.stun1, 8001);
    EXPECT_EQ(a.stun2, 8002);
    EXPECT_EQ(a.alive, 30);
    EXPECT_EQ(a.appName, "Zelvo");
}

// The rate is passed between SetPath and Init, and a missing setting or entry point leaves out
// that call without stopping the start.
TEST_F(EngineBindingTest, TheUploadRateSettingReachesTheEngineBeforeItStartsWhenThereIsOne) {
    struct Case {
        const char* line;     // appended to [Nexlo]
        const char* missing;  // an entry point the library lacks
        int32_t rate;         // what the engine was told; -1 nothing
    };
    const Case cases[] = {
        {"UploadRate=2048\n", "", 2048},
        {"", "", -1},                                     // no setting: the engine's default
        {"UploadRate=\n", "", -1},                        // empty counts as missing
        {"UploadRate=300\n", "Nexlo_SetUploadRate", -1},  // an engine without the extension
    };
    for (const Case& c : cases) {
        // The extra line lands inside [Nexlo], because the full text ends within that section.
        WriteConfigure(std::string(kFullNexlo) + c.line);
        missingSymbol = c.missing;
        // The fake outlives the rows, so its log and the rate are reset; otherwise the 2048 of the
        // first row would still be there in the second.
        m_fake.calls.clear();
        m_fake.uploadRate = -1;
        auto binding = Make();
        EXPECT_EQ(binding->StartUpdateEngine(77, Settings()), 0) << c.line;
        EXPECT_EQ(m_fake.uploadRate, c.rate) << c.line;
        std::vector<std::string> calls = Calls();
        if (c.rate >= 0)
            EXPECT_EQ(calls, (Events{"GetVer0", "SetPath", "SetUploadRate", "Init"})) << c.line;
        else
            EXPECT_EQ(calls, (Events{"GetVer0", "SetPath", "Init"})) << c.line;
    }
}

// Leading blanks and a sign are accepted and reading stops at the first other character: " 8000x"
// gives 8000, "+7" gives 7 and "abc" gives 0. Too large a number is held at the 32-bit maximum, so
// 99999999999 becomes 2147483647.
TEST_F(EngineBindingTest, NumbersFollowTheWideTextToIntegerRule) {
    WriteConfigure(
        "[Nexlo]\nServer=update.example\nServerPort= 8000x\nLocalPort=-5\nSupportTime=abc\n"
        "stun1=+7\nstun2=99999999999\nalive=30\nAppname=应用\n");
    auto binding = Make();
    EXPECT_EQ(binding->StartUpdateEngine(1, Settings()), 0);
    const FakeEngine::InitArgs& a = m_fake.init;
    EXPECT_EQ(a.server, "update.example");
    EXPECT_EQ(a.serverPort, 8000);
    // The fake port check passes the configured number through, so the negative value is seen just
    // as it was parsed.
    EXPECT_EQ(a.localPort, -5);
    EXPECT_EQ(a.supportTime, 0);
    EXPECT_EQ(a.stun1, 7);
    EXPECT_EQ(a.stun2, 2147483647);
    // The name arrives as the same UTF-8 bytes that the file holds, after its way through UTF-16
    // text.
    EXPECT_EQ(a.appName, "应用");
}

// Each key is tried both absent and empty, and both give -1001. The version request and the offer
// have happened by then, while SetPath and Init have not.
TEST_F(EngineBindingTest, AMissingOrEmptyKeyStopsTheStartButNotTheOffer) {
    const char* keys[] = {"Server", "ServerPort", "LocalPort", "SupportTime",
                          "stun1",  "stun2",      "alive",     "Appname"};
    WriteDownload("1.0.1.0", true);
    m_fake.version = "1.0.1.0";
    for (const char* key : keys) {
        for (bool empty : {false, true}) {
            std::string text = kFullNexlo;
            // The search includes the line break before the key and the + 1 steps over it. For
            // "Server" the break is at index 7, so the line starts at 8 and its end is found at
            // 24.
            const size_t at = text.find(std::string("\n") + key + "=") + 1;
            const size_t end = text.find('\n', at);
            // An absent key is made by turning its line into "other=1", an empty one by keeping
            // the name and "=" without a value; the other lines stay as they were.
            text.replace(at, end - at, empty ? std::string(key) + "=" : "other=1");
            WriteConfigure(text);
            m_fake.calls.clear();
            auto binding = Make();
            events.clear();
            EXPECT_EQ(binding->StartUpdateEngine(1, Settings()), -1001) << key;
            EXPECT_EQ(events, (Events{CopyEvent("1.0.1.0"), RaveloStart()})) << key;
            EXPECT_EQ(Calls(), Events{"GetVer0"}) << key;
        }
    }
}

// A missing key or route gives -1001, but an engine that refuses the start still gives 0, so its
// refusal can be seen just in the log line.
TEST_F(EngineBindingTest, AStartThatDoesNotHappenSaysWhyInOneLine) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int result;
        const char* says;
    };
    const Case cases[] = {
        {"no route", [this] { localAddress.clear(); }, -1001, "no route to the update server"},
        {"missing key", [this] { WriteConfigure("[Nexlo]\nServer=127.0.0.2\n"); }, -1001,
         "[Nexlo] ServerPort is missing"},
        {"refused", [this] { m_fake.initResult = -2; }, 0, "Nexlo_Init answered -2"},
    };
    for (const Case& c : cases) {
        // Restores the working state before each row, so that a row's own change is the single
        // cause of its failure.
        WriteConfigure(kFullNexlo);
        localAddress = u"192.0.2.7";
        m_fake.initResult = 1;
        c.arrange();
        auto binding = Make();
        // Capturing starts after the binding is made, so the line count covers the step alone.
        testing::internal::CaptureStderr();
        EXPECT_EQ(binding->StartUpdateEngine(1, Settings()), c.result) << c.what;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
        // Counts line breaks: exactly one means the reason was written, ended its line and was not
        // repeated.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.what << ": " << said;
    }
}

TEST_F(EngineBindingTest, ATakenLocalPortGivesTheEngineAFreeOne) {
    portTaken = true;
    auto binding = Make();
    // The captured text is thrown away; capturing keeps an expected notice out of the test's
    // output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(binding->StartUpdateEngine(1, Settings()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(m_fake.init.localPort, 0) << "port 0: the engine binds a free port";
}

// A failing SetPath costs one message and nothing else: Init still follows and the step returns 0.
// No version is set, so no offer adds to the events.
TEST_F(EngineBindingTest, AFailingSetPathIsShownAndTheEngineStartsAnyway) {
    m_fake.setPathResult = -1;
    auto binding = Make();
    events.clear();
    EXPECT_EQ(binding->StartUpdateEngine(5, Settings()), 0);
    EXPECT_EQ(events, Events{"message m_pNexlo_SetPath失败 | Pinvo | 5"});
    EXPECT_EQ(Calls(), (Events{"GetVer0", "SetPath", "Init"}));
}

TEST_F(EngineBindingTest, AVersionTextThatCouldFormAPathIsNeverUsed) {
    WriteInstalledVersion("0");
    // Files an attacker would like copied or started, placed where the names would lead.
    fs::create_directories(m_root + "/evil");
    const char* versions[] = {"../evil/x",           "1/2", "..", "1.0..1", "a\nb", "a\\b",
                              "12345678901234567890"};
    for (const char* v : versions) {
        m_fake.version = v;
        auto binding = Make();
        events.clear();
        EXPECT_FALSE(binding->OfferInstaller(Settings())) << v;
        EXPECT_TRUE(events.empty()) << v;
    }
    // Digits, dots, letters and a hyphen are accepted. The empty text is refused, and so is one
    // with the control character 0x7f, which is not a path separator.
    EXPECT_TRUE(IsSafeVersionText(u"1.0.1.0"));
    EXPECT_TRUE(IsSafeVersionText(u"1.0.1.0-beta"));
    EXPECT_FALSE(IsSafeVersionText(u""));
    EXPECT_FALSE(IsSafeVersionText(std::u16string(u"1\x7f")));
}

// Each row leaves something unacceptable under the download's name. The offer must then do nothing
// at all, while the engine start goes on as usual.
TEST_F(EngineBindingTest, OnlyAnInstallerSignedByThePublisherIsOffered) {
    m_fake.version = "1.0.1.0";
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const std::string download = Shared() + "/App.1.0.1.0";
    // The rows run in order on one folder, so a row that needs the name free first removes what an
    // earlier one left there.
    const Case cases[] = {
        {"unsigned", [&] { WriteDownload("1.0.1.0", false); }},
        {"tampered",
         [&] {
             WriteDownload("1.0.1.0", true);
             std::string bytes = ReadText(download);
             // Flips the lowest bit of the first byte; the length and all the other bytes stay as
             // signed.
             bytes[0] ^= 1;
             std::ofstream(download, std::ios::binary | std::ios::trunc) << bytes;
         }},
        {"truncated",
         [&] {
             WriteDownload("1.0.1.0", true);
             fs::resize_file(download, fs::file_size(download) - 1);
         }},
        // Another user of the shared folder planted these under the download's name; none may
        // hang the client or be offered.
        {"a link to a signed installer",
         [&] {
             WriteDownload("1.0.1.0", true);
             // The target is a properly signed installer, so the refusal must come from the name
             // being a link.
             fs::rename(download, m_root + "/elsewhere");
             fs::create_symlink(m_root + "/elsewhere", download);
         }},
        {"a FIFO",
         [&] {
             fs::remove_all(download);
             // Opening a FIFO to read blocks until a writer appears, and none does here; a plain
             // open would stop the client in this row.
             ASSERT_EQ(::mkfifo(download.c_str(), 0600), 0);
         }},
        {"a folder",
         [&] {
             fs::remove_all(download);
             fs::create_directory(download);
         }},
        {"a huge file",
         [&] {
             fs::remove_all(download);
             WriteDownload("1.0.1.0", true);
             // 3 << 30 is 3221225472, more than a 32-bit int can hold, hence the wide type.
             // Growing the file this way writes no data, so the row stays quick where the file
             // system supports sparse files.
             fs::resize_file(download, std::uintmax_t{3} << 30);
         }},
        {"another key",
         [&] {
             // Overwrites the private key that WriteDownload uses and puts the new public key
             // elsewhere, so the program folder keeps a key that does not match the new signature.
             ASSERT_EQ(signing::GenerateKeyPair(m_root + "/release.pem", m_root + "/other.pub"),
                       signing::kSignOk);
             WriteDownload("1.0.1.0", true);
         }},
        {"no public key installed",
         [&] {
             WriteDownload("1.0.1.0", true);
             fs::remove(Program() + "/" + signing::kReleaseKeyFileName);
         }},
        {"recorded but missing", [&] { fs::remove(download); }},
        {"signed as a configuration",
         [&] {
             WriteDownload(
                 "1.0.1.0", true, "setup",
                 signing::SignedStatement{signing::SignedKind::kConfiguration, "1.0.1.0"});
         }},
        {"signed for another version",
         [&] {
             WriteDownload("1.0.1.0", true, "setup",
                           signing::SignedStatement{signing::SignedKind::kInstaller, "1.0.0.9"});
         }},
    };
    for (const Case& c : cases) {
        c.prepare();
        auto binding = Make();
        events.clear();
        m_fake.calls.clear();
        EXPECT_FALSE(binding->OfferInstaller(Settings())) << c.what;
        EXPECT_TRUE(events.empty()) << c.what;
        // The engine itself is still started.
        EXPECT_EQ(binding->StartUpdateEngine(1, Settings()), 0) << c.what;
        // Two version requests are right: one from the direct offer above and one from the offer
        // inside the update step.
        EXPECT_EQ(Calls(), (Events{"GetVer0", "GetVer0", "SetPath", "Init"})) << c.what;
    }
}

// Starting the updater asks the engine nothing and passes the program folder as the working
// folder.
TEST_F(EngineBindingTest, RunUpdaterStartsRaveloFromTheProgramFolder) {
    auto binding = Make();
    events.clear();
    binding->RunUpdater();
    EXPECT_EQ(events, Events{"start " + Program() + "/Ravelo/Ravelo in [" + Program() + "]"});
    EXPECT_TRUE(Calls().empty());
}

// The version still comes from the fake engine, but the copy and the program start are the real
// ones, checked by their effects on the disk and by what the started script writes.
TEST_F(EngineBindingTest, TheRealCopyAndStartPutTheInstallerInPlaceAndRunRavelo) {
    WriteDownload("1.0.1.0", true, "installer bytes");
    m_fake.version = "1.0.1.0";
    // A stand-in Ravelo that reports its working folder through a FIFO: reading it waits for the
    // program without any clock.
    const std::string fifo = m_root + "/ravelo.fifo";
    // The script's redirection waits until the test opens the FIFO to read, and the read ends when
    // the script closes it, so neither side can miss the other.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(Program() + "/Ravelo");
    const std::string ravelo = Program() + "/Ravelo/Ravelo";
    // The stream is closed at the end of the statement; Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream(ravelo) << "#!/bin/sh\npwd > '" << fifo << "'\n";
    fs::permissions(ravelo, fs::perms::owner_all);
    // Another user of the shared folder planted a link under the copy's name: it is replaced,
    // never written through.
    const std::string victim = m_root + "/victim";
    std::ofstream(victim) << "a file of the user";
    // The copy must replace the link itself. Writing through it would change the victim file,
    // whose text is compared below.
    fs::create_symlink(victim, Shared() + "/UpgradeSetupFile.exe");

    EnginePlatform platform = Platform();
    // Null selects the real copy here and the real start on the next line.
    platform.copyFile = nullptr;
    platform.startProgram = nullptr;
    CEngineBinding binding(Utf8ToUtf16(Program()), platform);
    ASSERT_TRUE(binding.OfferInstaller(Settings()));
    // The copy is the whole signed file, not just its payload, which is why the signature check
    // further down can pass on it.
    EXPECT_EQ(ReadText(Shared() + "/UpgradeSetupFile.exe"), ReadText(Shared() + "/App.1.0.1.0"));
    EXPECT_FALSE(fs::is_symlink(Shared() + "/UpgradeSetupFile.exe"));
    EXPECT_EQ(ReadText(victim), "a file of the user");
    // Two entries, the download and the copy, mean that no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(Shared()), fs::directory_iterator()), 2);
    EXPECT_EQ(signing::VerifySignedFile(Shared() + "/UpgradeSetupFile.exe",
                                        Program() + "/" + signing::kReleaseKeyFileName,
                                        {signing::kAnySignedKind}),
              signing::kSignOk);
    // Reading also lets the first script finish before the second start uses the same FIFO. The
    // offer names no working folder, so the text only has to be non-empty.
    const std::string cwd = ReadText(fifo);
    EXPECT_FALSE(cwd.empty());

    binding.RunUpdater();
    // pwd may print the resolved path while the temporary folder is reached through a link, so the
    // expected path is resolved as well.
    EXPECT_EQ(ReadText(fifo), fs::canonical(Program()).string() + "\n");
}

// The exit call is held open on purpose, which lets the test look at the binding at a moment when
// the stop is surely still running.
TEST_F(EngineBindingTest, TheStopRunsOnItsOwnThreadAndTheLibraryStaysUntilItReturns) {
    {
        std::lock_guard lock(m_fake.mutex);
        m_fake.exitReleased = false;
    }
    auto binding = Make();
    // The quit does not wait: StopAtQuit returns while Nexlo_Exit is still blocked.
    binding->StopAtQuit();
    // The second request must not start another stop; the single "Exit" expected at the end checks
    // that.
    binding->StopAtQuit();
    {
        std::unique_lock lock(m_fake.mutex);
        // Waits for the stop to arrive in the fake, since the thread may not have run yet when
        // StopAtQuit returns.
        m_fake.changed.wait(lock, [this] { return m_fake.exitEntered; });
        EXPECT_NE(m_fake.exitThread, std::this_thread::get_id());
        EXPECT_FALSE(m_fake.exitReturned);
    }
    // The destructor has to wait for the exit call, which this thread releases further down;
    // destroying the binding here instead would block for good.
    std::thread destroyer([&binding] { binding.reset(); });
    // Give an unload that does not wait the chance to happen while the stop still runs; a
    // binding that waits passes whatever the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(m_fake.mutex);
        m_fake.exitReleased = true;
        m_fake.changed.notify_all();
    }
    // After the join no other thread writes to `events`, so it can be read without a lock.
    destroyer.join();
    EXPECT_EQ(events.back(), "unload");
    // The count matches the whole text, so an "unload during exit" would not be counted as a
    // proper release.
    EXPECT_EQ(std::count(events.begin(), events.end(), "unload"), 1);
    EXPECT_EQ(Calls(), Events{"Exit"});
}

TEST_F(EngineBindingTest, WithoutAStopAtQuitTheEngineIsNeverStopped) {
    // The quit while the host does not resolve never asks for the stop; the end of the window
    // then only releases the library.
    auto binding = Make();
    EXPECT_EQ(binding->StartUpdateEngine(1, Settings()), 0);
    binding.reset();
    EXPECT_EQ(events.back(), "unload");
    // Copied into a variable because both iterators passed to the count must come from the same
    // vector; two calls of Calls() would give two.
    Events calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Exit"), 0);
    // Without an exit entry point the stop thread does nothing and ends.
    missingSymbol = "Nexlo_Exit";
    auto second = Make();
    second->StopAtQuit();
    // The destructor still has to end the stop thread and return, although there was nothing to
    // call.
    second.reset();
    calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Exit"), 0);
}

TEST(GetLocalAddress, IsTheSourceAddressOfTheRouteTowardsTheServer) {
    // A server on loopback is reached from loopback; the demo's server sits on 127.0.0.2.
    EXPECT_EQ(Utf16ToUtf8(GetLocalAddress(u"127.0.0.2")), "127.0.0.1");
    EXPECT_EQ(Utf16ToUtf8(GetLocalAddress(u"localhost")), "127.0.0.1");
    // The .invalid domain is reserved and does not resolve. A failed lookup gives an empty text,
    // the same value the update step reports as no route.
    EXPECT_EQ(GetLocalAddress(u"no-such-host.invalid"), u"");
    EXPECT_EQ(GetLocalAddress(u""), u"");
}

TEST(EngineProblemText, FullDisksAndShortMemoryAreLoggedAndNothingElse) {
    const char* path = "/var/lib/zelvo/App.2.0";
    // The notification carries the file path as a pointer inside an integer, so the path must stay
    // alive during the call; here it is a literal.
    EXPECT_EQ(EngineProblemText(NEXLO_NOTIFY_FILE_NOT_SAVED, reinterpret_cast<intptr_t>(path)),
              "Zelvo: the update engine cannot write the downloaded file /var/lib/zelvo/App.2.0 "
              "(is the disk full?); it keeps it and tries again later");
    // This notification carries no path: 0 is passed and the text names the record file itself.
    EXPECT_NE(EngineProblemText(NEXLO_NOTIFY_RECORD_NOT_SAVED, 0).find("upconfig.dat"),
              std::string::npos);
    EXPECT_NE(EngineProblemText(NEXLO_NOTIFY_NO_MEMORY, 0).find("too little memory"),
              std::string::npos);
    // An empty text means there is nothing to log.
    for (uintptr_t quiet : {100, 107, 200, 201, 251, 999})
        EXPECT_EQ(EngineProblemText(quiet, 0), "") << quiet;
}

TEST(ChooseEngineLocalPort, KeepsAFreePortAndGivesUpATakenOne) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    // Zero-filled, so the port is 0 and the system picks a free one; a fixed number could already
    // be in use on the test machine.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t size = sizeof local;
    // Asks which port was picked; it comes back in network byte order and is converted below.
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size), 0);
    const int taken = ntohs(local.sin_port);
    EXPECT_EQ(ChooseEngineLocalPort(taken), 0) << "another client holds it";
    close(fd);
    // A closed UDP socket frees its port at once, so the same number must now be kept.
    EXPECT_EQ(ChooseEngineLocalPort(taken), taken) << "free again";
    // 0 already means any free port and stays as it is.
    EXPECT_EQ(ChooseEngineLocalPort(0), 0);
}

// On Debian the host name maps to 127.0.1.1; a network namespace whose own hosts file says so,
// with one interface towards the update server, shows the engine still gets the routed address.
// The test runs itself again inside the namespace.
TEST(GetLocalAddress, IsNeverTheHostNamesLoopbackMapping) {
    // The variable is set just for the inner run, which does the real checks and returns; the
    // outer run builds the namespace and starts that inner one.
    const char* inside = std::getenv("ZELVO_LOCAL_ADDRESS_NETNS");
    if (inside) {
        // Zero-filled and passed with one byte less than its size, so the name is terminated even
        // if it is cut short.
        char host[256] = {};
        ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
        addrinfo hints{};
        // IPv4 results only, which makes the cast of the result to sockaddr_in below valid.
        hints.ai_family = AF_INET;
        addrinfo* mapped = nullptr;
        ASSERT_EQ(getaddrinfo(host, nullptr, &hints, &mapped), 0);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(mapped->ai_addr)->sin_addr, text,
                  sizeof text);
        freeaddrinfo(mapped);
        // Checks the precondition first: without this mapping the expectations below would hold
        // without showing anything.
        ASSERT_STREQ(text, "127.0.1.1") << "the namespace's hosts file maps the host name";
        EXPECT_EQ(Utf16ToUtf8(GetLocalAddress(u"10.213.7.2")), "10.213.7.1");
        // The name is known from the namespace's hosts file, so this covers the lookup by name
        // without a DNS server.
        EXPECT_EQ(Utf16ToUtf8(GetLocalAddress(u"update.zelvo.test")), "10.213.7.1");
        return;
    }
    // Creating a network namespace needs root, so other runs skip the test rather than fail it.
    if (geteuid() != 0 || system("command -v ip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and iproute2 (ip netns)";
    // The process id keeps test runs going on at the same time from sharing a namespace.
    const std::string name = "zelvo-addr-" + std::to_string(getpid());
    // `ip netns exec` mounts the files of this folder over those in /etc, so the inner run sees
    // its own hosts file and the machine's stays untouched.
    const std::string hosts = "/etc/netns/" + name;
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::filesystem::create_directories(hosts);
    std::ofstream(hosts + "/hosts")
        << "127.0.0.1 localhost\n127.0.1.1 " << host << "\n10.213.7.2 update.zelvo.test\n";
    auto ip = [&](const std::string& args) { return system(("ip " + args).c_str()); };
    ASSERT_EQ(ip("netns add " + name), 0);
    // Stops at the first step that fails. Both ends of the veth pair stay in the namespace and are
    // brought up, because one end has no carrier while its peer is down.
    const bool made = ip("-n " + name + " link set lo up") == 0 &&
                      ip("-n " + name + " link add zelvo0 type veth peer name zelvo1") == 0 &&
                      ip("-n " + name + " link set zelvo1 up") == 0 &&
                      ip("-n " + name + " addr add 10.213.7.1/24 dev zelvo0") == 0 &&
                      ip("-n " + name + " link set zelvo0 up") == 0;
    // Stays -1 if the inner run does not take place, so it cannot pass for a success.
    int inner = -1;
    if (made) {
        // readlink adds no terminator; the zero-filled buffer and the size reduced by one provide
        // it.
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        // Quoted for the shell: the build may lie in a folder with blanks.
        std::string quoted = "'";
        // Inside single quotes the shell takes everything literally except the quote itself, so
        // each one closes the text, adds an escaped quote and opens it again: it's becomes
        // 'it'\''s'.
        for (const char c : std::string(self))
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quoted += "'";
        // The filter limits the inner run to this one test, and the variable sends it into the
        // branch at the top instead of building another namespace.
        inner = system(("ZELVO_LOCAL_ADDRESS_NETNS=1 ip netns exec " + name + " " + quoted +
                        " --gtest_filter=GetLocalAddress.IsNeverTheHostNamesLoopbackMapping")
                           .c_str());
    }
    // Cleans up before the checks below, because a failing ASSERT returns from the test at once.
    // Deleting the namespace removes its veth pair too.
    ip("netns delete " + name);
    std::filesystem::remove_all(hosts);
    ASSERT_TRUE(made) << "the namespace could not be set up";
    EXPECT_EQ(inner, 0) << "the run inside the namespace failed";
}

}  // namespace
