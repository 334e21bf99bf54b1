// A temporary installation of the updater for one test: its program folder with theme.xml and
// skin bitmaps, the shared data folder, and the environment that points the catalogue at them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "common/signing/SignedFile.h"

#include "tests/support/Bmp.h"
#include "tests/support/TempDir.h"

namespace ravelotest {

using zelvo::test::WriteBmp;

class Installation {
public:
    Installation() {
        std::filesystem::create_directories(Program("/skin"));
        setenv("ZELVO_PROGRAM_DIR", Program("").c_str(), 1);
        setenv("ZELVO_COMMON_DOCUMENTS", m_root.Path("documents").c_str(), 1);
        setenv("ZELVO_COMMON_APPDATA", m_root.Path("appdata").c_str(), 1);
        setenv("ZELVO_LOCAL_APPDATA", m_root.Path("local").c_str(), 1);
    }
    ~Installation() {
        for (const char* name : {"ZELVO_PROGRAM_DIR", "ZELVO_COMMON_DOCUMENTS",
                                 "ZELVO_COMMON_APPDATA", "ZELVO_LOCAL_APPDATA"})
            unsetenv(name);
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // The updater's program folder + `relative` (which begins with "/", or is empty).
    std::string Program(const std::string& relative) const {
        return m_root.Path() + "/prog" + relative;
    }
    // Where the client puts the installer (the shared data folder that Initialise makes).
    std::string InstallerPath() const {
        return m_root.Path("documents/Orvex/Zelvo/UpgradeSetupFile.exe");
    }
    void WriteTheme(const std::string& xml) const {
        std::ofstream(Program("/theme.xml"), std::ios::binary | std::ios::trunc) << xml;
    }
    void WriteInstaller() const {
        std::filesystem::create_directories(std::filesystem::path(InstallerPath()).parent_path());
        std::ofstream(InstallerPath(), std::ios::binary) << "#!/bin/sh\n";
    }
    // Signs `payload` saying `statement` (legacy: the old trailer that says nothing) with a
    // fresh key whose public half becomes the installation's release key, and writes it to
    // `path` with mode 0700. False when any step fails.
    bool WriteSigned(const std::string& path, const std::string& payload,
                     const signing::SignedStatement& statement, bool legacy = false) const {
        const std::string privateKey = m_root.Path() + "/release-key.pem";
        std::filesystem::remove(privateKey);
        std::filesystem::remove(Program("/release-key.pub"));
        signing::Key key;
        std::vector<std::uint8_t> signedFile;
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
        if (signing::GenerateKeyPair(privateKey, Program("/release-key.pub")) != signing::kSignOk ||
            signing::LoadPrivateKeyFile(privateKey, key) != signing::kSignOk ||
            (legacy ? signing::SignPayloadLegacy(bytes, key, signedFile)
                    : signing::SignPayload(bytes, statement, key, signedFile)) != signing::kSignOk)
            return false;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(signedFile.data()),
                   static_cast<std::streamsize>(signedFile.size()));
        return chmod(path.c_str(), 0700) == 0;
    }
    const std::string& Root() const { return m_root.Path(); }

private:
    zelvo::test::TempDir m_root{"ravelo-test"};
};

}  // namespace ravelotest
