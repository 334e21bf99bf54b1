/*
 * Decodes uncompressed BMP data into opaque ARGB images, and keeps recently loaded BMP and PNG
 * files in a process-wide cache so that repeated paints need not read them again. The decoder
 * checks the sizes and offsets in the headers before it fills the output. A cached load takes the
 * one cache's lock, drains pending file change notices, compares the file's stamp with the
 * remembered one, and decodes again only on a mismatch. Results are shared pointers to constant
 * images, so a picture dropped from the cache lives on while a caller holds it.
 */
#include "ui/core/Bmp.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include <vector>

#include "base/files/RegularFile.h"
#include "ui/core/Png.h"

namespace ui {

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr size_t kFileHeaderSize = 14;

// Both readers assemble little-endian values byte by byte, so the pointer needs no alignment and
// the host's byte order does not matter.
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
int32_t S32(const uint8_t* p) {
    return static_cast<int32_t>(U32(p));
}

// One colour channel of a bit-field pixel: where its mask lies and how wide it is.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // Finds the lowest set bit, then counts the run of ones above it: 0x03E0 gives shift 5 and
    // bits 5. The early return matters, as the first loop would never find a set bit in a zero
    // mask.
    explicit Channel(uint32_t m) : mask(m) {
        if (!m)
            return;
        while (!((m >> shift) & 1))
            ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1))
            ++bits;
    }
    // Scales the channel to 0..255 with rounding. In a 5-bit channel max is 31, so 16 becomes (16
    // * 255 + 15) / 31 = 132 and 31 becomes 255. A channel without a mask reads as 0.
    uint32_t Value(uint32_t pixel) const {
        if (!mask || !bits)
            return 0;
        const uint32_t v = (pixel & mask) >> shift;
        // Shifting a 32-bit value by 32 is undefined, hence the separate case for a full-width
        // mask.
        const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
        return static_cast<uint32_t>((uint64_t(v & max) * 255 + max / 2) / max);
    }
};

}  // namespace

// Every refusal comes before the first write to the output's size and pixels, so a false return
// leaves `out` empty.
bool DecodeBmp(const uint8_t* data, size_t size, Image& out) {
    out = Image();
    if (!data || size < kFileHeaderSize + 12 || data[0] != 'B' || data[1] != 'M')
        return false;
    const uint32_t pixelOffset = U32(data + 10);
    const uint8_t* info = data + kFileHeaderSize;
    const uint32_t headerSize = U32(info);
    if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 &&
        headerSize != 108 && headerSize != 124)
        return false;
    if (kFileHeaderSize + headerSize > size)
        return false;

    // Held in 64 bits so that negating the lowest 32-bit height and multiplying the two sides
    // cannot overflow.
    int64_t width = 0, height = 0;
    uint32_t planes = 0, bpp = 0, compression = kBiRgb, colorsUsed = 0;
    size_t paletteEntrySize = 4;
    if (headerSize == 12) {
        width = U16(info + 4);
        height = static_cast<int16_t>(U16(info + 6));
        planes = U16(info + 8);
        bpp = U16(info + 10);
        paletteEntrySize = 3;
    } else {
        width = S32(info + 4);
        height = S32(info + 8);
        planes = U16(info + 12);
        bpp = U16(info + 14);
        compression = U32(info + 16);
        colorsUsed = U32(info + 32);
    }
    if (planes != 1 || width <= 0 || height == 0)
        return false;
    // A negative height marks rows stored from the top; otherwise the first stored row is the
    // bottom one.
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (width > kBmpMaxSide || height > kBmpMaxSide || width * height > kBmpMaxPixels)
        return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return false;
    // Refusing the other compressions lets the code below rely on every row having the same
    // length.
    if (compression != kBiRgb && !(compression == kBiBitfields && (bpp == 16 || bpp == 32)))
        return false;

    // The bit-field masks follow a 40-byte header, or lie inside the longer ones.
    uint32_t masks[3] = {0, 0, 0};
    size_t afterHeader = kFileHeaderSize + headerSize;
    if (compression == kBiBitfields) {
        const uint8_t* m = nullptr;
        if (headerSize == 40) {
            if (afterHeader + 12 > size)
                return false;
            m = data + afterHeader;
            afterHeader += 12;
        } else {
            // The shortest header that gets here has 52 bytes, so the 12 bytes of masks at offset
            // 40 are already covered by the header size check.
            m = info + 40;
        }
        masks[0] = U32(m);
        masks[1] = U32(m + 4);
        masks[2] = U32(m + 8);
    } else if (bpp == 16) {
        // Plain 16-bit pixels have five bits per channel, and the top bit is ignored.
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    }

    std::vector<uint32_t> palette;
    if (bpp <= 8) {
        const uint32_t maxColors = 1u << bpp;
        // Zero means a full palette, 256 entries at 8 bits per pixel. A shorter one is accepted, a
        // longer one refused.
        uint32_t count = colorsUsed == 0 ? maxColors : colorsUsed;
        if (count > maxColors)
            return false;
        if (afterHeader + size_t(count) * paletteEntrySize > size)
            return false;
        palette.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = data + afterHeader + size_t(i) * paletteEntrySize;
            palette[i] = 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
        }
    }

    // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits need 9 bytes and take ((72
    // + 31) / 32) * 4 = 12.
    const uint64_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
    const uint64_t needed = uint64_t(pixelOffset) + stride * uint64_t(height);
    // The padding of the last row must be present too. This check is what lets the pixel loop read
    // without testing bounds.
    if (pixelOffset < kFileHeaderSize + 12 || needed > size)
        return false;

    const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.pixels.assign(static_cast<size_t>(width * height), 0xFF000000u);
    for (int64_t row = 0; row < height; ++row) {
        const uint8_t* src = data + pixelOffset + stride * uint64_t(row);
        // Output rows run from the top: with height 3, stored row 0 of a bottom-up file goes to y
        // = 2.
        const int64_t y = topDown ? row : height - 1 - row;
        uint32_t* dst = out.pixels.data() + static_cast<size_t>(y * width);
        for (int64_t x = 0; x < width; ++x) {
            uint32_t argb = 0xFF000000u;
            switch (bpp) {
                case 1:
                case 4:
                case 8: {
                    const uint64_t bit = uint64_t(x) * bpp;
                    const uint32_t byte = src[bit / 8];
                    // The leftmost pixel sits in the highest bits. At 4 bits per pixel, x = 0
                    // gives shift 4 and x = 1 gives shift 0 of the same byte.
                    const uint32_t shift = 8 - bpp - static_cast<uint32_t>(bit % 8);
                    const uint32_t index = (byte >> shift) & ((1u << bpp) - 1);
                    // An index past a short palette becomes opaque black instead of reading
                    // outside it.
                    argb = index < palette.size() ? palette[index] : 0xFF000000u;
                    break;
                }
                case 16: {
                    const uint32_t p = U16(src + x * 2);
                    argb =
                        0xFF000000u | (red.Value(p) << 16) | (green.Value(p) << 8) | blue.Value(p);
                    break;
                }
                case 24: {
                    const uint8_t* p = src + x * 3;
                    argb = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
                    break;
                }
                case 32: {
                    const uint8_t* p = src + x * 4;
                    if (compression == kBiBitfields) {
                        const uint32_t v = U32(p);
                        argb = 0xFF000000u | (red.Value(v) << 16) | (green.Value(v) << 8) |
                               blue.Value(v);
                    } else {
                        // The fourth byte is not taken as alpha; the pixel comes out opaque.
                        argb = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
                    }
                    break;
                }
                default:
                    break;
            }
            dst[x] = argb;
        }
    }
    return true;
}

// Shared by file loaders that differ only in `decode`; kMaxPictureFileSize is passed as the limit
// on what is read.
bool LoadPictureFile(const std::string& path, bool (*decode)(const uint8_t*, size_t, Image&),
                     Image& out) {
    out = Image();
    std::vector<uint8_t> bytes;
    if (files::ReadRegularFile(path, kMaxPictureFileSize, true, bytes) != files::ReadResult::kOk)
        return false;
    return decode(bytes.data(), bytes.size(), out);
}

bool LoadBmpFile(const std::string& path, Image& out) {
    return LoadPictureFile(path, DecodeBmp, out);
}

namespace {

// What identifies a file's content without reading it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    // Follows symbolic links, so the stamp is that of the target. False for anything but a regular
    // file, with `out` untouched.
    static bool Of(const std::string& path, FileStamp& out) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        out = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
        return true;
    }
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

// Skins name a few dozen pictures; a bound keeps a program that walks many files small.
constexpr size_t kCachedFiles = 64;
// Writes inside one clock tick leave the times as they were; the change notices still tell.
constexpr uint32_t kChangeEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;

using Decoder = bool (*)(const std::string& path, Image& out);

// Maps a path to its decoded picture. The public methods take the lock and the private ones expect
// it to be held already.
class PictureCache {
public:
    // Returns null when the file is missing, is not regular or does not decode. The lock stays
    // held while decoding, so two threads never decode the same file at once, but other loads
    // wait.
    std::shared_ptr<const Image> Load(const std::string& path, Decoder decode) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Must come before the lookup is judged, since this is what sets the stale marks tested
        // below.
        TakeNotices();
        auto it = m_files.find(path);
        FileStamp stamp;
        if (!FileStamp::Of(path, stamp)) {
            if (it != m_files.end())
                Forget(it);
            return nullptr;
        }
        // The decoder is part of the match: a path remembered as one format is read again when
        // asked for as another.
        if (it != m_files.end() && !it->second.stale && it->second.stamp == stamp &&
            it->second.decode == decode) {
            it->second.used = ++m_clock;
            return it->second.image;
        }
        // Dropping the outdated entry first frees its slot, so a reload does not push out another
        // picture, and lets the emplace below insert.
        if (it != m_files.end())
            Forget(it);
        if (m_files.size() >= kCachedFiles)
            Forget(LeastRecentlyUsed());
        // Watched before it is read: a write from now on marks what is read as stale.
        Entry entry;
        entry.watch =
            m_notices >= 0 ? inotify_add_watch(m_notices, path.c_str(), kChangeEvents) : -1;
        // Stamped again now that the watch is set, so that a write since the first stamp is not
        // mistaken for a later change.
        FileStamp::Of(path, entry.stamp);
        auto image = std::make_shared<Image>();
        // A file that does not decode is remembered too, so it is not read at every paint.
        if (decode(path, *image))
            entry.image = std::move(image);
        entry.decode = decode;
        entry.used = ++m_clock;
        return m_files.emplace(path, std::move(entry)).first->second.image;
    }

    void ForgetAll() {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_files.empty())
            Forget(m_files.begin());
    }

private:
    // A null image records a failed decode; watch is -1 when only the stamp can reveal a change.
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<const Image> image;
        Decoder decode = nullptr;
        int watch = -1;
        bool stale = false;
        uint64_t used = 0;
    };
    using Files = std::unordered_map<std::string, Entry>;

    // Marks entries whose files reported a change. The descriptor is non-blocking, so read fails
    // once the queue is empty and the loop ends without waiting.
    void TakeNotices() {
        if (m_notices < 0)
            return;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(m_notices, buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // No early exit, because linked paths can share one watch and each of their
                // entries must go stale.
                for (auto& [path, entry] : m_files)
                    if (entry.watch == event->wd)
                        entry.stale = true;
                // Events vary in length: a fixed part followed by `len` bytes of name.
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
    }

    // Needs a non-empty map. A linear scan is enough for at most kCachedFiles entries.
    Files::iterator LeastRecentlyUsed() {
        auto oldest = m_files.begin();
        for (auto it = m_files.begin(); it != m_files.end(); ++it)
            if (it->second.used < oldest->second.used)
                oldest = it;
        return oldest;
    }

    void Forget(Files::iterator it) {
        const int watch = it->second.watch;
        // Erased before the search below, which would otherwise find this very entry and keep the
        // watch.
        m_files.erase(it);
        if (watch < 0)
            return;
        // One watch serves every path of the same file (links).
        for (const auto& [path, entry] : m_files)
            if (entry.watch == watch)
                return;
        inotify_rm_watch(m_notices, watch);
    }

    std::mutex m_mutex;
    Files m_files;  // guarded by m_mutex, as is everything below
    int m_notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);  // -1: times and sizes alone
    // Counts uses, not time: the smallest `used` value is the entry to evict.
    uint64_t m_clock = 0;
};

PictureCache& ThePictureCache() {
    static PictureCache* cache = new PictureCache();  // lives to the end, for late painters
    return *cache;
}

}  // namespace

std::shared_ptr<const Image> LoadBmpFileCached(const std::string& path) {
    return ThePictureCache().Load(path, LoadBmpFile);
}

std::shared_ptr<const Image> LoadPngFileCached(const std::string& path) {
    return ThePictureCache().Load(path, LoadPngFile);
}

void ForgetCachedPictureFiles() {
    ThePictureCache().ForgetAll();
}

std::string ScaledPicturePath(const std::string& path, int scale) {
    if (scale == 1)
        return path;
    const size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        dot = path.size();
    return path.substr(0, dot) + "@" + std::to_string(scale) + "x.png";
}

}  // namespace ui
