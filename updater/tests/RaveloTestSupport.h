// A temporary installation of the updater for one test: its program folder with theme.xml and
// skin bitmaps, the shared data folder, and the environment that points the catalogue at them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/Bmp.h"

namespace ravelotest {

using zelvo::test::WriteBmp;

class Installation {
public:
    Installation() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ravelo-test-XXXXXX";
        if (char* made = ::mkdtemp(pattern.data()))
            m_root = made;
        std::filesystem::create_directories(Program("/skin"));
        setenv("ZELVO_PROGRAM_DIR", Program("").c_str(), 1);
        setenv("ZELVO_COMMON_DOCUMENTS", (m_root + "/documents").c_str(), 1);
        setenv("ZELVO_COMMON_APPDATA", (m_root + "/appdata").c_str(), 1);
        setenv("ZELVO_LOCAL_APPDATA", (m_root + "/local").c_str(), 1);
    }
    ~Installation() {
        for (const char* name : {"ZELVO_PROGRAM_DIR", "ZELVO_COMMON_DOCUMENTS",
                                 "ZELVO_COMMON_APPDATA", "ZELVO_LOCAL_APPDATA"})
            unsetenv(name);
        std::error_code ignored;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ignored);
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // The updater's program folder + `relative` (which begins with "/", or is empty).
    std::string Program(const std::string& relative) const { return m_root + "/prog" + relative; }
    // Where the client puts the installer (the shared data folder that Initialise makes).
    std::string InstallerPath() const {
        return m_root + "/documents/Orvex/Zelvo/UpgradeSetupFile.exe";
    }
    void WriteTheme(const std::string& xml) const {
        std::ofstream(Program("/theme.xml"), std::ios::binary | std::ios::trunc) << xml;
    }
    void WriteInstaller() const {
        std::filesystem::create_directories(std::filesystem::path(InstallerPath()).parent_path());
        std::ofstream(InstallerPath(), std::ios::binary) << "#!/bin/sh\n";
    }
    const std::string& Root() const { return m_root; }

private:
    std::string m_root;
};

}  // namespace ravelotest
