// Ravelo's installer start with real files: a publisher-signed installer runs (its own bytes,
// without the trailer); an unsigned, tampered, truncated or foreign one is refused with a message
// and nothing runs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/text/Utf.h"
#include "common/signing/SignedFile.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/headless/HeadlessBackend.h"
#include "updater/core/Installer.h"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so a missing marker shows up as empty text
// rather than an exception.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only an interrupted wait is retried. A child ended by a signal gives -1, which can't be confused
// with an exit code from 0 to 255.
int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SignedInstaller : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp overwrites the six X characters in place, so
        // the string must be writable and holds the real folder name afterwards.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/signed-run-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        fs::create_directories(m_root + "/Ravelo");
        fs::create_directories(m_root + "/shared");
        // The private key stays outside the program folder; only the public half goes into it,
        // under the release key name.
        ASSERT_EQ(signing::GenerateKeyPair(m_root + "/publisher.pem",
                                           m_root + "/Ravelo/" + signing::kReleaseKeyFileName),
                  signing::kSignOk);
        ThemeCatalog::SetProgramFolder(Utf8ToUtf16(m_root + "/Ravelo"));
        ASSERT_TRUE(headless.Installed());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    std::string Installer() const { return m_root + "/shared/UpgradeSetupFile.exe"; }
    std::string Marker() const { return m_root + "/ran"; }
    // The path marker is written last and without a newline, so it can be compared directly with a
    // path. Single quotes keep spaces in the temporary path from splitting the redirect targets.
    std::string Script() const {
        // The copy records itself while it runs: its path, its bytes and its mode.
        return "#!/bin/sh\ncat \"$0\" > '" + Marker() + ".bytes'\nstat -c %a \"$0\" > '" +
               Marker() + ".mode'\nprintf '%s' \"$0\" > '" + Marker() + "'\nexit 0\n";
    }
    // A failed ASSERT here returns from this helper only; the calling test carries on.
    void WriteSigned(const std::string& keyPath) {
        const std::string script = Script();
        signing::Key key;
        ASSERT_EQ(signing::LoadPrivateKeyFile(keyPath, key), signing::kSignOk);
        std::vector<std::uint8_t> file;
        ASSERT_EQ(signing::SignPayload(std::vector<std::uint8_t>(script.begin(), script.end()),
                                       {signing::SignedKind::kInstaller, "1.0.1.0"}, key, file),
                  signing::kSignOk);
        ASSERT_EQ(signing::WriteWholeFile(Installer(), file, 0755), signing::kSignOk);
    }

    std::string m_root;
    // Built before SetUp runs and destroyed after TearDown, so the backend covers the whole test.
    ui::headless::ScopedHeadless headless;
};

TEST_F(SignedInstaller, ASignedInstallerRunsAsItsOwnBytesFromAPrivateCopy) {
    WriteSigned(m_root + "/publisher.pem");
    pid_t pid = 0;
    ASSERT_TRUE(RunInstaller(Installer(), &pid));
    // The script must have finished before its files are read, or they could be missing or half
    // written.
    EXPECT_EQ(WaitFor(pid), 0);
    const std::string ranAs = Read(Marker());
    ASSERT_FALSE(ranAs.empty());
    // Not the shared file, which any user could replace after the check.
    EXPECT_NE(ranAs, Installer());
    EXPECT_EQ(Read(Marker() + ".bytes"), Script());
    // The shared file is written as 0755, so 700 shows the copy has its own mode. The newline
    // comes from stat.
    EXPECT_EQ(Read(Marker() + ".mode"), "700\n");
    EXPECT_TRUE(headless.backend.MessageBoxes().empty());
    // Once the installer has ended, its private copy and folder are gone.
    EXPECT_FALSE(fs::exists(ranAs));
    EXPECT_FALSE(fs::exists(fs::path(ranAs).parent_path()));
}

TEST_F(SignedInstaller, AnInstallerThatDoesNotVerifyIsRefusedWithAMessage) {
    // The cases share one folder and run in order. Removing the public key must stay last, because
    // it would affect every case after it.
    const std::function<void()> cases[] = {
        // Unsigned.
        [&] {
            std::ofstream(Installer(), std::ios::trunc) << Script();
            // The owner may execute it, so a missing execute bit can't be what stops the script.
            fs::permissions(Installer(), fs::perms::owner_all);
        },
        // One payload byte changed.
        [&] {
            WriteSigned(m_root + "/publisher.pem");
            std::string bytes = Read(Installer());
            // "exit 0" becomes "Exit 0": the length is unchanged, so only the content differs from
            // what was signed.
            bytes[bytes.find("exit 0")] = 'E';
            std::ofstream(Installer(), std::ios::binary | std::ios::trunc) << bytes;
        },
        // The trailer cut short.
        [&] {
            WriteSigned(m_root + "/publisher.pem");
            fs::resize_file(Installer(), fs::file_size(Installer()) - 5);
        },
        // Signed by someone else.
        [&] {
            // The second public key is written outside the program folder, so the publisher's key
            // remains the installed one.
            ASSERT_EQ(signing::GenerateKeyPair(m_root + "/other.pem", m_root + "/other.pub"),
                      signing::kSignOk);
            WriteSigned(m_root + "/other.pem");
        },
        // No public key installed beside Ravelo.
        [&] {
            WriteSigned(m_root + "/publisher.pem");
            fs::remove(m_root + "/Ravelo/" + signing::kReleaseKeyFileName);
        },
    };
    // Also labels failures with the case index, from 0 for unsigned to 4 for the missing key.
    size_t expectedBoxes = 0;
    for (const auto& prepare : cases) {
        prepare();
        EXPECT_FALSE(RunInstaller(Installer())) << expectedBoxes;
        const auto& boxes = headless.backend.MessageBoxes();
        // Boxes accumulate across cases, so each refusal must add exactly one. Stopping here on a
        // mismatch also keeps back() off an empty list.
        ASSERT_EQ(boxes.size(), ++expectedBoxes);
        EXPECT_EQ(boxes.back().text, u"升级包的签名校验失败，未运行升级程序。");
        EXPECT_EQ(boxes.back().caption, u"Pinvo 升级");
        EXPECT_FALSE(fs::exists(Marker()));
    }
}

}  // namespace
