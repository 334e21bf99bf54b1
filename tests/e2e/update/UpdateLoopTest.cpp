// The whole update loop on loopback: nexlo-server offers version 1.0.1.0 of the application, a
// seeding `nexlo` serves it, and the client's binding (in this process, through the staged
// libNexlo.so) downloads it in one run and offers it in the next: the copy "UpgradeSetupFile.exe"
// and Ravelo's prompt (its core on the headless backend, set up now) run the publisher-signed
// installer, which leaves a marker. A
// tampered release is downloaded the same way but never offered or run. A configuration file
// the engine downloads the same way is adopted only when the publisher signed it. Every wait is
// for a line or a file; the patience bound only turns a hang into a failure.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/text/Utf.h"
#include "client/services/config/ServerConfig.h"
#include "client/services/engine/EngineBinding.h"
#include "client/state/ClientSettings.h"
#include "common/signing/SignedFile.h"
#include "common/theme/ThemeCatalog.h"
#include "engine/tests/peer/ProcessSupport.h"
#include "tests/support/ConfigVersion.h"
#include "ui/headless/HeadlessBackend.h"
#include "updater/core/RaveloDlg.h"

namespace {

namespace fs = std::filesystem;
using nexlo::test::ChildProcess;

class UpdateLoop : public ::testing::Test {
protected:
    void SetUp() override {
        m_stage = nexlo::test::StageDir();
        for (const char* f : {"nexlo-server", "nexlo", "libNexlo.so", "release-key.pub",
                              "Ravelo/release-key.pub", "Ravelo/theme.xml"}) {
            // An empty stage is tested first because joining it with a name gives a relative path,
            // which could match a file in the current folder. The skip leaves SetUp before m_root
            // is set; TearDown still runs.
            if (m_stage.empty() || !fs::exists(fs::path(m_stage) / f))
                GTEST_SKIP() << "the staged " << f << " is needed";
        }
        const char* base = std::getenv("TMPDIR");
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // string and is copied to m_root only afterwards.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/update-loop-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        // The folder "Zelvo" in the catalogue carries the application name that the seeder and the
        // client's Configure.ini also give.
        for (const char* d : {"catalogue/Zelvo", "program", "user", "home", "seeder"})
            fs::create_directories(Path(d));
        // Ravelo's folders: its own program folder and the shared data folder both sides use.
        setenv("ZELVO_PROGRAM_DIR", (m_stage + "/Ravelo").c_str(), 1);
        setenv("ZELVO_COMMON_DOCUMENTS", Path("documents").c_str(), 1);
        setenv("ZELVO_LOCAL_APPDATA", Path("user").c_str(), 1);
        // A fixed size keeps the theme independent of the machine's display. RunRaveloSetUpNow
        // gives the headless screen the same 1024 x 768.
        ThemeCatalog::SetScreenSizeSource([] { return ScreenSize{1024, 768}; });
        ASSERT_EQ(ThemeCatalog::Initialise(), 0);
        // Asked of the catalogue rather than built from m_root, so the tests look in the very
        // folder the programs use.
        m_shared = Utf16ToUtf8(ThemeCatalog::GetSharedDataFolder());
        ASSERT_TRUE(fs::is_directory(m_shared));
        // The engine makes its default folders when the library loads.
        setenv("ZELVO_ROAMING_APPDATA", Path("home").c_str(), 1);
        std::ofstream(Path("version.ini")) << "[Zelvo]\nVersion=1.0.0.0\n";
    }
    void TearDown() override {
        // The seeder talks to the server, so it goes first; both were given paths under m_root and
        // must be released before that folder is removed.
        m_seeder.reset();
        m_server.reset();
        // The environment belongs to the whole process, so values left here would reach the next
        // test and point it at a deleted folder.
        for (const char* name : {"ZELVO_ROAMING_APPDATA", "ZELVO_PROGRAM_DIR",
                                 "ZELVO_COMMON_DOCUMENTS", "ZELVO_LOCAL_APPDATA"})
            unsetenv(name);
        ThemeCatalog::SetScreenSizeSource(nullptr);
        std::error_code ignored;
        // m_root is still empty when SetUp skipped before making the folder.
        if (!m_root.empty())
            fs::remove_all(m_root, ignored);
    }

    std::string Path(const std::string& name) const { return m_root + "/" + name; }
    std::string Shared(const std::string& name) const { return m_shared + "/" + name; }
    std::string Marker() const { return Path("installed"); }

    // The test installer: a script that leaves a marker, signed with the build's demo key.
    void WriteRelease(bool tamper) {
        // The marker is complete once its companion ".done" exists.
        const std::string script =
            "#!/bin/sh\necho ok > '" + Marker() + "'\ntouch '" + Marker() + ".done'\nexit 0\n";
        signing::Key key;
        ASSERT_EQ(signing::LoadPrivateKeyFile(ZELVO_DEMO_PRIVATE_KEY, key), signing::kSignOk);
        std::vector<std::uint8_t> file;
        ASSERT_EQ(signing::SignPayload(std::vector<std::uint8_t>(script.begin(), script.end()),
                                       {signing::SignedKind::kInstaller, "1.0.1.0"}, key, file),
                  signing::kSignOk);
        if (tamper)
            file[script.find("ok")] = 'K';
        ASSERT_EQ(signing::WriteWholeFile(Path("catalogue/Zelvo/setup.bin"), file, 0644),
                  signing::kSignOk);
        ASSERT_EQ(signing::WriteWholeFile(Path("catalogue/Zelvo/configureUrl.ini"), m_config, 0644),
                  signing::kSignOk);
        std::ofstream(Path("catalogue/Zelvo/release.ini"))
            << "[release]\napp = setup.bin\napp-version = 1.0.1.0\nini = configureUrl.ini\n"
            << "ini-version = " << m_configVersion << "\n";
    }

    void StartServerAndSeeder() {
        // Port 0 lets the system choose free ports, so parallel runs do not collide; the price is
        // that the real numbers have to be read from the log.
        m_server = std::make_unique<ChildProcess>(
            std::vector<std::string>{m_stage + "/nexlo-server", "--catalogue", Path("catalogue"),
                                     "--address", "127.0.0.2", "--port", "0", "--probe-port1", "0",
                                     "--probe-port2", "0", "--log"},
            std::vector<std::string>{}, m_root, Path("server"));
        ASSERT_TRUE(m_server->waitForText("listening on")) << m_server->errors();
        std::smatch m;
        // Kept in a named string because the match results point into it and are read after the
        // search.
        const std::string line = m_server->lineWith("listening on");
        ASSERT_TRUE(std::regex_search(
            line, m, std::regex("main port (\\d+), probe ports (\\d+) and (\\d+)")));
        // Group 0 would be the whole match; groups 1 to 3 are the main port and the two probe
        // ports, in the order the options below use them.
        m_ports = {m[1], m[2], m[3]};

        // This command fills the seeder's data folder and must have ended with 0 before the
        // long-running process opens the same folder.
        ChildProcess seeding(
            {m_stage + "/nexlo", "seed", "--data", Path("seeder"), "--app",
             Path("catalogue/Zelvo/setup.bin"), "--app-version", "1.0.1.0", "--ini",
             Path("catalogue/Zelvo/configureUrl.ini"), "--ini-version", m_configVersion},
            {}, m_root, Path("seed"));
        ASSERT_EQ(seeding.wait(), 0) << seeding.errors();
        m_seeder = std::make_unique<ChildProcess>(
            std::vector<std::string>{m_stage + "/nexlo", "run",
                                     "--data",           Path("seeder"),
                                     "--server",         "127.0.0.2",
                                     "--server-port",    m_ports[0],
                                     "--stun1",          m_ports[1],
                                     "--stun2",          m_ports[2],
                                     "--local-port",     std::to_string(nexlo::test::FreeUdpPort()),
                                     "--alive",          "5",
                                     "--app-name",       "Zelvo",
                                     "--support-time",   "900"},
            std::vector<std::string>{"ZELVO_ROAMING_APPDATA=" + Path("home")}, m_root,
            Path("seeder-run"));
        // Holds the client back until the seeder has printed this number. The spaces around it
        // keep a longer number such as 11075 from matching.
        ASSERT_TRUE(m_seeder->waitForText(" 107 ")) << m_seeder->output() << m_seeder->errors();

        // Written last because it needs the ports the server chose. The client asks for a free
        // local port of its own, as the running seeder already holds the other one.
        std::ofstream(Path("program/Configure.ini"))
            << "[Configure]\nTime=1\n[Nexlo]\nServer=127.0.0.2\nServerPort=" << m_ports[0]
            << "\nLocalPort=" << nexlo::test::FreeUdpPort()
            << "\nSupportTime=60\nstun1=" << m_ports[1] << "\nstun2=" << m_ports[2]
            << "\nalive=5\nAppname=Zelvo\n";
    }

    // Names the folder where StartServerAndSeeder writes Configure.ini and the version.ini from
    // SetUp, so it is of use only once both exist.
    ClientSettings Settings() const {
        return ClientSettings(SettingsFolders{Utf8ToUtf16(Path("program")),
                                              Utf8ToUtf16(Path("user")),
                                              Utf8ToUtf16(Path("shared")),
                                              Utf8ToUtf16(Path("appdata")),
                                              7,
                                              {}},
                              Utf8ToUtf16(Path("version.ini")));
    }

    // One run of the client: the binding of the staged library, the configuration read of the
    // window's creation (Nexlo_SetPath), the update step, then the quit.
    struct RunResult {
        // The paths the binding asked to start, in order. They are recorded and not launched.
        std::vector<std::string> started;
        // Stays false when the run did not wait, so it tells something only after ClientRun(true).
        bool downloaded = false;
    };
    // With waitForDownload false the run quits as soon as StartUpdateEngine has returned, which is
    // enough to see whether a file from an earlier run is offered. With true it stays until the
    // engine reports the new version or patience ends.
    RunResult ClientRun(bool waitForDownload) {
        RunResult result;
        EnginePlatform platform;
        // Answers true as if the program had started. The captured result is declared before the
        // binding and so outlives it.
        platform.startProgram = [&result](const std::u16string& path, const std::u16string&) {
            result.started.push_back(Utf16ToUtf8(path));
            return true;
        };
        // A run is expected to show no message, so one fails the test with its text, and the run
        // still goes on to its quit.
        platform.messageBox = [](ui::HWND, std::u16string_view text, std::u16string_view) {
            ADD_FAILURE() << Utf16ToUtf8(text);
        };
        CEngineBinding binding(Utf8ToUtf16(m_stage), platform);
        EXPECT_TRUE(binding.IsLoaded());
        const std::string shared = m_shared;
        // The engine has to know its folders before it is started; both arguments are the shared
        // folder, which is why the tests find "App.1.0.1.0" there.
        EXPECT_EQ(binding.SetPathEntry()(shared.c_str(), shared.c_str()), 0);
        EXPECT_EQ(binding.StartUpdateEngine(0, Settings()), 0);
        if (waitForDownload) {
            const auto deadline = std::chrono::steady_clock::now() + ChildProcess::kPatience;
            while (std::chrono::steady_clock::now() < deadline) {
                const char* version = binding.GetVerEntry()(NEXLO_KIND_APPLICATION);
                // The null check comes first because a std::string must not be built from a null
                // pointer. A null or another version means the download is not finished.
                if (version != nullptr && std::string(version) == "1.0.1.0") {
                    result.downloaded = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        // Reached after a timeout too, so a failed wait still stops the engine before the caller
        // reports it.
        binding.StopAtQuit();
        return result;
    }

    // Ravelo's prompt on the headless backend with its staged theme: set up now, as a user would.
    std::vector<ui::headless::HeadlessBackend::MessageBoxCall> RunRaveloSetUpNow() {
        ui::headless::ScopedHeadless headless;
        EXPECT_TRUE(headless.Installed());
        headless.backend.SetScreen(ui::CSize(1024, 768));
        CRaveloDlg dlg;
        bool shown = false;
        // Queued before DoModal because that call does not return until the dialog closes; the
        // script runs inside it, while dlg and shown are alive.
        headless.backend.Script([&] {
            shown = dlg.IsWindowVisible() != FALSE;
            ui::CRect r;
            dlg.m_btnSetupNow.GetWindowRect(&r);
            // The middle of the button in screen coordinates: edges at 100 and 180 give 140.
            headless.backend.Click({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        });
        dlg.DoModal();
        EXPECT_TRUE(shown);
        // Returned by value, so the list survives the backend, which goes at the end of this
        // function. An empty list means Ravelo had nothing to report.
        return headless.backend.MessageBoxes();
    }
    // Looks before it checks the time, so a file already present succeeds at once. It proves
    // existence only, not that the content is complete.
    bool WaitForFile(const std::string& path) {
        const auto deadline = std::chrono::steady_clock::now() + ChildProcess::kPatience;
        while (!fs::exists(path)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    std::string m_stage;
    std::string m_root;
    std::string m_shared;
    std::unique_ptr<ChildProcess> m_server;
    std::unique_ptr<ChildProcess> m_seeder;
    // Main port, first probe port, second probe port, as text ready for command lines; empty until
    // StartServerAndSeeder has read the log.
    std::vector<std::string> m_ports;
    // The configuration file the release publishes, and its version.
    std::string m_configVersion = "1";
    // Unsigned by default, since the tests of the application file do not look at the
    // configuration.
    std::vector<std::uint8_t> m_config = Bytes("[HtmlUrl]\nindex=http://x/\n");

    static std::vector<std::uint8_t> Bytes(const std::string& text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
};

TEST_F(UpdateLoop, ASignedReleaseIsDownloadedThenOfferedAndItsInstallerRuns) {
    WriteRelease(false);
    StartServerAndSeeder();
    // An ASSERT inside a helper leaves only that helper, so the test has to ask before it goes on
    // without a server.
    if (HasFatalFailure())
        return;

    const RunResult first = ClientRun(true);
    ASSERT_TRUE(first.downloaded) << m_server->output();
    // Nothing was there to offer at the start of this run.
    EXPECT_TRUE(first.started.empty());
    // Byte for byte, signature included: Ravelo can check the download only if the engine kept the
    // whole file.
    EXPECT_EQ(nexlo::test::ReadBytes(Shared("App.1.0.1.0")),
              nexlo::test::ReadBytes(Path("catalogue/Zelvo/setup.bin")));

    const RunResult second = ClientRun(false);
    // Comparing the whole list also proves that Ravelo was started exactly once and nothing else
    // was.
    ASSERT_EQ(second.started, std::vector<std::string>{m_stage + "/Ravelo/Ravelo"});
    const std::string installer = Shared("UpgradeSetupFile.exe");
    ASSERT_EQ(nexlo::test::ReadBytes(installer), nexlo::test::ReadBytes(Shared("App.1.0.1.0")));

    // Ravelo's set-up-now runs it; the script writes its marker file.
    EXPECT_TRUE(RunRaveloSetUpNow().empty());
    ASSERT_TRUE(WaitForFile(Marker()));
    // The shell creates the marker empty before echo fills it, so reading after the first wait
    // alone could find no text.
    EXPECT_TRUE(WaitForFile(Marker() + ".done"));
    EXPECT_EQ(nexlo::test::ReadText(Marker()), "ok\n");
}

TEST_F(UpdateLoop, ATamperedReleaseIsDownloadedButNeverOfferedOrRun) {
    WriteRelease(true);
    StartServerAndSeeder();
    if (HasFatalFailure())
        return;

    // The engine delivers the altered bytes like any others. The refusal shows in the second run,
    // which neither starts Ravelo nor makes the installer copy.
    ASSERT_TRUE(ClientRun(true).downloaded) << m_server->output();
    const RunResult second = ClientRun(false);
    EXPECT_TRUE(second.started.empty());
    EXPECT_FALSE(fs::exists(Shared("UpgradeSetupFile.exe")));

    // Placed there by other means, Ravelo still refuses it and says why.
    fs::copy_file(Shared("App.1.0.1.0"), Shared("UpgradeSetupFile.exe"));
    const auto boxes = RunRaveloSetUpNow();
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"升级包的签名校验失败，未运行升级程序。");
    EXPECT_FALSE(fs::exists(Marker()));
}

// A complete configuration file whose addresses all start with `site`.
std::string ConfigText(const std::string& version, const std::string& site) {
    // The error entry is a bare path and does not carry the site. pcSerial ends in "serial="
    // because the reader appends the disk serial, which the test expects as "serial=S1".
    return "[configureUrl]\nVersion=" + version + "\n[HtmlUrl]\nwebsite=" + site +
           "/\nindex=" + site + "/index.html\nlogout=" + site + "/logout\ngetTicket=" + site +
           "/ticket\npcSerial=" + site + "/report?serial=\nclientVersion=" + site +
           "/version\nerror=/error\n[ArrayHtmlUrl]\ncount=1\n0=error\n";
}

struct ConfigCase {
    // Also becomes the test's name, with other characters than letters and digits turned into
    // underscores, so it must be unique among the cases.
    const char* what;
    // Turns the newer configuration's text into the file the release publishes.
    std::function<std::vector<std::uint8_t>(const std::string& text)> publish;
    bool adopted;
};

std::vector<std::uint8_t> SignWith(const std::string& privateKey, const std::string& text) {
    signing::Key key;
    std::vector<std::uint8_t> file;
    if (signing::LoadPrivateKeyFile(privateKey, key) != signing::kSignOk ||
        signing::SignPayload(
            std::vector<std::uint8_t>(text.begin(), text.end()),
            {signing::SignedKind::kConfiguration, zelvo::test::ConfigVersionOf(text)}, key,
            file) != signing::kSignOk)
        ADD_FAILURE() << "cannot sign with " << privateKey;
    return file;
}

class UpdateLoopConfig : public UpdateLoop, public ::testing::WithParamInterface<ConfigCase> {};

// Starts from an installed version 1 and lets the engine deliver version 2 in each form of
// ConfigCase. The site names differ, so the values read show which of the two files was used.
TEST_P(UpdateLoopConfig, AConfigurationTheEngineDeliversIsAdoptedOnlyWhenThePublisherSignedIt) {
    const std::string installed = ConfigText("1", "http://installed.example");
    std::ofstream(Path("program/configureUrl.ini")) << installed;
    const std::string newer = ConfigText("2", "http://newer.example");
    // Both members must be set before WriteRelease, which publishes them, and
    // StartServerAndSeeder, which seeds the same version.
    m_configVersion = "2";
    m_config = GetParam().publish(newer);
    // The application file stays properly signed, so the configuration is the one thing that
    // varies between cases.
    WriteRelease(false);
    StartServerAndSeeder();
    if (HasFatalFailure())
        return;

    // One client run: the engine downloads "Ini.2", then the window's configuration read.
    EnginePlatform platform;
    platform.startProgram = [](const std::u16string&, const std::u16string&) { return true; };
    CEngineBinding binding(Utf8ToUtf16(m_stage), platform);
    ASSERT_TRUE(binding.IsLoaded());
    ASSERT_EQ(binding.SetPathEntry()(m_shared.c_str(), m_shared.c_str()), 0);
    ASSERT_EQ(binding.StartUpdateEngine(0, Settings()), 0);
    bool downloaded = false;
    const auto deadline = std::chrono::steady_clock::now() + ChildProcess::kPatience;
    while (!downloaded && std::chrono::steady_clock::now() < deadline) {
        const char* version = binding.GetVerEntry()(NEXLO_KIND_CONFIGURATION);
        downloaded = version != nullptr && std::string(version) == "2";
        if (!downloaded)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(downloaded) << m_server->output();
    // Holds for the refused files too: the download itself does not filter, so the choice falls to
    // LoadServerConfig below.
    EXPECT_EQ(nexlo::test::ReadBytes(Shared("Ini.2")),
              nexlo::test::ReadBytes(Path("catalogue/Zelvo/configureUrl.ini")));

    ServerConfigSources sources;
    sources.programFolder = Utf8ToUtf16(Path("program"));
    sources.sharedDataFolder = Utf8ToUtf16(m_shared);
    // These entry points come from the loaded library, so the configuration is read while the
    // binding lives and before StopAtQuit.
    sources.setPath = binding.SetPathEntry();
    sources.getVer = binding.GetVerEntry();
    // A fixed serial in place of the machine's own makes the expected pcSerial the same
    // everywhere.
    sources.diskSerial = [] { return std::u16string(u"S1"); };
    sources.releaseKeyPath = m_stage + "/release-key.pub";
    ServerConfig config;
    // 0 is expected in the refused cases as well: a rejected download falls back to the installed
    // file and is not an error.
    EXPECT_EQ(LoadServerConfig(sources, config), 0);
    binding.StopAtQuit();

    const std::u16string site =
        GetParam().adopted ? u"http://newer.example" : u"http://installed.example";
    EXPECT_EQ(config.website, site + u"/");
    EXPECT_EQ(config.index, site + u"/index.html");
    EXPECT_EQ(config.pcSerial, site + u"/report?serial=S1");
    EXPECT_EQ(config.count, 1);
    // The working copy is the signed file, or still the installed one.
    EXPECT_EQ(nexlo::test::ReadText(Shared("configureUrl.ini")),
              GetParam().adopted ? std::string(m_config.begin(), m_config.end()) : installed);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UpdateLoopConfig,
    ::testing::Values(
        ConfigCase{"unsigned",
                   [](const std::string& text) {
                       return std::vector<std::uint8_t>(text.begin(), text.end());
                   },
                   false},
        ConfigCase{"tampered",
                   [](const std::string& text) {
                       std::vector<std::uint8_t> file = SignWith(ZELVO_DEMO_PRIVATE_KEY, text);
                       file[text.find("newer")] = 'N';
                       return file;
                   },
                   false},
        ConfigCase{"another key",
                   [](const std::string& text) {
                       // An array and not a pointer to the literal, because mkdtemp writes into
                       // it.
                       char folder[] = "/tmp/other-key-XXXXXX";
                       if (::mkdtemp(folder) == nullptr)
                           return std::vector<std::uint8_t>{};
                       const std::string dir = folder;
                       EXPECT_EQ(signing::GenerateKeyPair(dir + "/other.pem", dir + "/other.pub"),
                                 signing::kSignOk);
                       // The signature itself is sound but made with a fresh key, so this case
                       // fails only if the reader checks whose key signed. The folder can go
                       // afterwards, as the file already holds the signature.
                       std::vector<std::uint8_t> file = SignWith(dir + "/other.pem", text);
                       fs::remove_all(dir);
                       return file;
                   },
                   false},
        ConfigCase{"signed by the publisher",
                   [](const std::string& text) { return SignWith(ZELVO_DEMO_PRIVATE_KEY, text); },
                   true}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) {
        // Test names may hold only letters, digits and underscores, so "another key" becomes
        // "another_key". The cast matters because isalnum is undefined for negative char values.
        std::string name;
        for (const char* p = info.param.what; *p != '\0'; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

}  // namespace
