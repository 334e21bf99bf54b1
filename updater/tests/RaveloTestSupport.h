// A temporary installation of the updater for one test: its program folder with theme.xml and
// skin bitmaps, the shared data folder, and the environment that points the catalogue at them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ui/core/Types.h"

namespace ravelotest {

// Writes a 24-bit BMP whose pixel (x, y) is colour(x, y); rows bottom-up.
inline bool WriteBmp(const std::string& path, int width, int height,
                     const std::function<ui::COLORREF(int, int)>& colour) {
    const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    const uint32_t pixelBytes = stride * static_cast<uint32_t>(height);
    std::vector<uint8_t> out;
    auto put16 = [&out](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&put16](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    out.push_back('B');
    out.push_back('M');
    put32(54 + pixelBytes);
    put32(0);
    put32(54);
    put32(40);
    put32(static_cast<uint32_t>(width));
    put32(static_cast<uint32_t>(height));
    put16(1);
    put16(24);
    put32(0);
    put32(pixelBytes);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const ui::COLORREF c = colour(x, y);
            out.push_back(ui::GetBValue(c));
            out.push_back(ui::GetGValue(c));
            out.push_back(ui::GetRValue(c));
        }
        for (uint32_t pad = static_cast<uint32_t>(width) * 3; pad < stride; ++pad)
            out.push_back(0);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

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
