// Unmapping clean file pages: what goes, what stays, and that every byte reads the same after.
#include "base/platform/ResidentPages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const long kPage = sysconf(_SC_PAGESIZE);
constexpr int kPages = 16;

// Whether the page at `address` is mapped in this process now (bit 63 of its pagemap entry).
bool Present(const void* address) {
    const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::uint64_t entry = 0;
    const off_t at = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(address) / kPage * 8);
    const bool read = pread(fd, &entry, sizeof entry, at) == sizeof entry;
    close(fd);
    return read && (entry >> 63) != 0;
}

class ResidentPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Named until the end: the pages of an unlinked file count as memory only.
        char name[] = "/tmp/resident-pages-XXXXXX";
        m_fd = mkstemp(name);
        ASSERT_GE(m_fd, 0);
        m_path = name;
        std::vector<char> bytes(kPages * kPage);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>('a' + i % 23);
        ASSERT_EQ(write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        m_bytes = bytes;
    }
    void TearDown() override {
        for (auto [address, size] : m_maps)
            munmap(address, size);
        close(m_fd);
        unlink(m_path.c_str());
    }
    char* Map(int protection) {
        void* at = mmap(nullptr, kPages * kPage, protection, MAP_PRIVATE, m_fd, 0);
        EXPECT_NE(at, MAP_FAILED);
        m_maps.push_back({at, static_cast<size_t>(kPages * kPage)});
        char* bytes = static_cast<char*>(at);
        volatile char sink = 0;
        for (int i = 0; i < kPages; ++i)
            sink = sink + bytes[i * kPage];  // resident
        return bytes;
    }
    bool SameAsFile(const char* bytes) const {
        return std::equal(m_bytes.begin(), m_bytes.end(), bytes);
    }

    int m_fd = -1;
    std::string m_path;
    std::vector<char> m_bytes;
    std::vector<std::pair<void*, size_t>> m_maps;
};

TEST_F(ResidentPagesTest, ReadOnlyFilePagesGoAndReadTheSameWhenUsedAgain) {
    const char* code = Map(PROT_READ | PROT_EXEC);
    const char* constants = Map(PROT_READ);
    ASSERT_TRUE(Present(code) && Present(constants));
    EXPECT_GE(platform::ReleaseCleanFilePages(), static_cast<size_t>(2 * kPages * kPage));
    EXPECT_FALSE(Present(code));
    EXPECT_FALSE(Present(constants + 3 * kPage));
    EXPECT_TRUE(SameAsFile(code));
    EXPECT_TRUE(SameAsFile(constants));
    EXPECT_TRUE(Present(code)) << "a page read again is mapped again";
}

// What the process wrote is no file's any more: a writable mapping, and a read-only one whose
// pages were written before it was made read-only (as the loader's relocations are).
TEST_F(ResidentPagesTest, WrittenPagesAndWritableMappingsStay) {
    char* data = Map(PROT_READ | PROT_WRITE);
    data[5] = '#';
    char* relocated = Map(PROT_READ | PROT_WRITE);
    relocated[kPage + 7] = '@';
    ASSERT_EQ(mprotect(relocated, kPages * kPage, PROT_READ), 0);
    platform::ReleaseCleanFilePages();
    EXPECT_TRUE(Present(data + 2 * kPage));
    EXPECT_EQ(data[5], '#');
    EXPECT_TRUE(Present(relocated));
    EXPECT_EQ(relocated[kPage + 7], '@');
    EXPECT_EQ(relocated[0], m_bytes[0]);
}

// Anonymous memory, and memory behind a file descriptor only, is never unmapped.
TEST_F(ResidentPagesTest, MemoryThatIsNoFileStays) {
    void* anonymous =
        mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(anonymous, MAP_FAILED);
    m_maps.push_back({anonymous, static_cast<size_t>(kPage)});
    static_cast<char*>(anonymous)[0] = 'x';
    const int memory = memfd_create("resident-pages-test", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(ftruncate(memory, kPage), 0);
    void* shared = mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE, memory, 0);
    ASSERT_NE(shared, MAP_FAILED);
    m_maps.push_back({shared, static_cast<size_t>(kPage)});
    volatile char sink = static_cast<const char*>(shared)[0];
    (void)sink;
    platform::ReleaseCleanFilePages();
    EXPECT_TRUE(Present(anonymous));
    EXPECT_TRUE(Present(shared));
    close(memory);
}

}  // namespace
