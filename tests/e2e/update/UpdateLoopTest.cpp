// The whole update loop on loopback: nexlo-server offers version 1.0.1.0 of the application, a
// seeding `nexlo` serves it, and the client's binding (in this process, through the staged
// libNexlo.so) downloads it in one run and offers it in the next: the copy "UpgradeSetupFile.exe"
// and Ravelo's installer start run the publisher-signed installer, which leaves a marker. A
// tampered release is downloaded the same way but never offered or run. Every wait is for a line
// or a file; the patience bound only turns a hang into a failure.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/app/settings/ClientSettings.h"
#include "client/services/engine/EngineBinding.h"
#include "common/signing/SignedFile.h"
#include "common/text/Utf.h"
#include "common/theme/ThemeCatalog.h"
#include "engine/tests/peer/ProcessSupport.h"
#include "updater/core/Installer.h"

namespace {

namespace fs = std::filesystem;
using nexlo::test::ChildProcess;

class UpdateLoop : public ::testing::Test {
protected:
    void SetUp() override {
        m_stage = nexlo::test::StageDir();
        for (const char* f : {"nexlo-server", "nexlo", "libNexlo.so", "release-key.pub",
                              "Ravelo/release-key.pub"}) {
            if (m_stage.empty() || !fs::exists(fs::path(m_stage) / f))
                GTEST_SKIP() << "the staged " << f << " is needed";
        }
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/update-loop-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        for (const char* d : {"catalogue/Zelvo", "program", "shared", "user", "home", "seeder"})
            fs::create_directories(Path(d));
        // The engine makes its default folders when the library loads.
        setenv("ZELVO_ROAMING_APPDATA", Path("home").c_str(), 1);
        std::ofstream(Path("version.ini")) << "[Zelvo]\nVersion=1.0.0.0\n";
    }
    void TearDown() override {
        m_seeder.reset();
        m_server.reset();
        unsetenv("ZELVO_ROAMING_APPDATA");
        std::error_code ignored;
        if (!m_root.empty())
            fs::remove_all(m_root, ignored);
    }

    std::string Path(const std::string& name) const { return m_root + "/" + name; }
    std::string Marker() const { return Path("installed"); }

    // The test installer: a script that leaves a marker, signed with the build's demo key.
    void WriteRelease(bool tamper) {
        const std::string script = "#!/bin/sh\necho ok > '" + Marker() + "'\nexit 0\n";
        signing::Key key;
        ASSERT_EQ(signing::LoadPrivateKeyFile(ZELVO_DEMO_PRIVATE_KEY, key), signing::kSignOk);
        std::vector<std::uint8_t> file;
        ASSERT_EQ(signing::SignPayload(std::vector<std::uint8_t>(script.begin(), script.end()), key,
                                       file),
                  signing::kSignOk);
        if (tamper)
            file[script.find("ok")] = 'K';
        ASSERT_EQ(signing::WriteWholeFile(Path("catalogue/Zelvo/setup.bin"), file, 0644),
                  signing::kSignOk);
        std::ofstream(Path("catalogue/Zelvo/configureUrl.ini")) << "[HtmlUrl]\nindex=http://x/\n";
        std::ofstream(Path("catalogue/Zelvo/release.ini"))
            << "[release]\napp = setup.bin\napp-version = 1.0.1.0\nini = configureUrl.ini\n"
            << "ini-version = 1\n";
    }

    void StartServerAndSeeder() {
        m_server = std::make_unique<ChildProcess>(
            std::vector<std::string>{m_stage + "/nexlo-server", "--catalogue", Path("catalogue"),
                                     "--address", "127.0.0.2", "--port", "0", "--probe-port1", "0",
                                     "--probe-port2", "0", "--log"},
            std::vector<std::string>{}, m_root, Path("server"));
        ASSERT_TRUE(m_server->waitForText("listening on")) << m_server->errors();
        std::smatch m;
        const std::string line = m_server->lineWith("listening on");
        ASSERT_TRUE(std::regex_search(
            line, m, std::regex("main port (\\d+), probe ports (\\d+) and (\\d+)")));
        m_ports = {m[1], m[2], m[3]};

        ChildProcess seeding(
            {m_stage + "/nexlo", "seed", "--data", Path("seeder"), "--app",
             Path("catalogue/Zelvo/setup.bin"), "--app-version", "1.0.1.0", "--ini",
             Path("catalogue/Zelvo/configureUrl.ini"), "--ini-version", "1"},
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
        ASSERT_TRUE(m_seeder->waitForText(" 107 ")) << m_seeder->output() << m_seeder->errors();

        std::ofstream(Path("program/Configure.ini"))
            << "[Configure]\nTime=1\n[Nexlo]\nServer=127.0.0.2\nServerPort=" << m_ports[0]
            << "\nLocalPort=" << nexlo::test::FreeUdpPort()
            << "\nSupportTime=60\nstun1=" << m_ports[1] << "\nstun2=" << m_ports[2]
            << "\nalive=5\nAppname=Zelvo\n";
    }

    ClientSettings Settings() const {
        return ClientSettings(
            SettingsFolders{Utf8ToUtf16(Path("program")), Utf8ToUtf16(Path("user")),
                            Utf8ToUtf16(Path("shared")), Utf8ToUtf16(Path("appdata")), 7},
            Utf8ToUtf16(Path("version.ini")));
    }

    // One run of the client: the binding of the staged library, the configuration read of the
    // window's creation (Nexlo_SetPath), the update step, then the quit.
    struct RunResult {
        std::vector<std::string> started;
        bool downloaded = false;
    };
    RunResult ClientRun(bool waitForDownload) {
        RunResult result;
        EnginePlatform platform;
        platform.sharedDataFolder = [this] { return Utf8ToUtf16(Path("shared")); };
        platform.localAddress = [] { return std::u16string(u"127.0.0.1"); };
        platform.startProgram = [&result](const std::u16string& path, const std::u16string&) {
            result.started.push_back(Utf16ToUtf8(path));
            return true;
        };
        platform.messageBox = [](ui::HWND, std::u16string_view text, std::u16string_view) {
            ADD_FAILURE() << Utf16ToUtf8(text);
        };
        CEngineBinding binding(Utf8ToUtf16(m_stage), platform);
        EXPECT_TRUE(binding.IsLoaded());
        const std::string shared = Path("shared");
        EXPECT_EQ(binding.SetPathEntry()(shared.c_str(), shared.c_str()), 0);
        EXPECT_EQ(binding.StartUpdateEngine(0, Settings()), 0);
        if (waitForDownload) {
            const auto deadline = std::chrono::steady_clock::now() + ChildProcess::kPatience;
            while (std::chrono::steady_clock::now() < deadline) {
                const char* version = binding.GetVerEntry()(NEXLO_KIND_APPLICATION);
                if (version != nullptr && std::string(version) == "1.0.1.0") {
                    result.downloaded = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        binding.StopAtQuit();
        return result;
    }

    std::string m_stage;
    std::string m_root;
    std::unique_ptr<ChildProcess> m_server;
    std::unique_ptr<ChildProcess> m_seeder;
    std::vector<std::string> m_ports;
};

TEST_F(UpdateLoop, ASignedReleaseIsDownloadedThenOfferedAndItsInstallerRuns) {
    WriteRelease(false);
    StartServerAndSeeder();
    if (HasFatalFailure())
        return;

    const RunResult first = ClientRun(true);
    ASSERT_TRUE(first.downloaded) << m_server->output();
    // Nothing was there to offer at the start of this run.
    EXPECT_TRUE(first.started.empty());
    EXPECT_EQ(nexlo::test::ReadBytes(Path("shared/App.1.0.1.0")),
              nexlo::test::ReadBytes(Path("catalogue/Zelvo/setup.bin")));

    const RunResult second = ClientRun(false);
    ASSERT_EQ(second.started, std::vector<std::string>{m_stage + "/Ravelo/Ravelo"});
    const std::string installer = Path("shared/UpgradeSetupFile.exe");
    ASSERT_EQ(nexlo::test::ReadBytes(installer),
              nexlo::test::ReadBytes(Path("shared/App.1.0.1.0")));

    // Ravelo's set-up-now: its installer start with the key installed beside it.
    ThemeCatalog::SetProgramFolder(Utf8ToUtf16(m_stage + "/Ravelo"));
    pid_t pid = 0;
    ASSERT_TRUE(RunInstaller(installer, &pid));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(nexlo::test::ReadText(Marker()), "ok\n");
}

TEST_F(UpdateLoop, ATamperedReleaseIsDownloadedButNeverOfferedOrRun) {
    WriteRelease(true);
    StartServerAndSeeder();
    if (HasFatalFailure())
        return;

    ASSERT_TRUE(ClientRun(true).downloaded) << m_server->output();
    const RunResult second = ClientRun(false);
    EXPECT_TRUE(second.started.empty());
    EXPECT_FALSE(fs::exists(Path("shared/UpgradeSetupFile.exe")));

    // Placed there by other means, Ravelo still refuses it.
    fs::copy_file(Path("shared/App.1.0.1.0"), Path("shared/UpgradeSetupFile.exe"));
    ThemeCatalog::SetProgramFolder(Utf8ToUtf16(m_stage + "/Ravelo"));
    EXPECT_FALSE(RunInstaller(Path("shared/UpgradeSetupFile.exe")));
    EXPECT_FALSE(fs::exists(Marker()));
}

}  // namespace
