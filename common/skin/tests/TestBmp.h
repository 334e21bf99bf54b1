// The bitmap helpers of the skin tests, and a temporary folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/Bmp.h"

namespace skintest {

using zelvo::test::ToColorRef;
using zelvo::test::WriteBmp;

// A folder made with mkdtemp, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/skintest.XXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made != nullptr ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace skintest
