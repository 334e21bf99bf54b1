// A private folder for one test: made with mkdtemp under $TMPDIR (or /tmp) and removed with
// everything in it when the object goes. Belongs to the thread that made it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "base/text/Utf.h"

namespace zelvo::test {

class TempDir {
public:
    // The folder is "<prefix>-XXXXXX", so one left behind by a crash says which tests made it.
    explicit TempDir(const std::string& prefix = "zelvo-test") {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder " + pattern);
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // A test may take the owner's rights away to make writes fail; give them back first.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Path(const std::string& relative) const { return m_path + "/" + relative; }
    std::u16string Path16() const { return Utf8ToUtf16(m_path); }
    std::u16string Path16(const std::string& relative) const { return Utf8ToUtf16(Path(relative)); }

    // Writes `content` to `relative`, creating its folders; the file's full path.
    std::string Write(const std::string& relative, const std::string& content) const {
        const std::string file = Path(relative);
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    // The content of `relative`; empty when it is missing.
    std::string Read(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(Path(relative));
    }

private:
    std::string m_path;
};

}  // namespace zelvo::test
