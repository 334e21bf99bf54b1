// Temporary folders and small file helpers for the store's tests.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace nexlo::test {

using zelvo::test::ReadBytes;
using zelvo::test::ReadText;
using zelvo::test::TempDir;
using zelvo::test::WriteBytes;
using zelvo::test::WriteText;

inline bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Sorted names of a folder's entries.
inline std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Changes the current directory for the lifetime of the object (the seed files are looked up
// there).
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const std::string& dir)
        : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCurrentDir() {
        std::error_code ec;
        std::filesystem::current_path(m_previous, ec);
    }

private:
    std::filesystem::path m_previous;
};

}  // namespace nexlo::test
