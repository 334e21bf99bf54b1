/*
 * Turns theme sections into files on disk: painted pictures, a minimal loading movie and the XML
 * that names and places them. WriteTheme drives it all; for a painted picture it calls
 * RenderPicture once per scale and hands the pixels to WritePicture, while a movie is encoded from
 * its size alone. ThemeXmlText runs last, over the same sections, so the XML is written only after
 * the pictures have succeeded. Failures travel up as nonzero codes, and the first one ends the
 * run, leaving files already written in place.
 */
#include "tools/skingen/Generator.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "tools/skingen/Png.h"
#include "ui/core/Bmp.h"

namespace skingen {
namespace {

// Works in a single pass, so the ampersands it adds are not escaped again: a&b becomes a&amp;b.
// Apostrophes pass through because ThemeXmlText delimits its attributes with double quotes, and
// UTF-8 sequences survive because none of their bytes equals an escaped character.
std::string EscapeAttribute(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ImagePath(const ThemeSection& section, const PictureSpec& picture) {
    return section.folder + "/" + picture.file;
}

// Packs bit fields most significant bit first, as the movie header's rectangle wants.
class BitWriter {
public:
    void Put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            // Shifting left before adding the new bit puts the earliest bit highest: Put(5, 3)
            // leaves 101 in the low bits until five more arrive. Between calls used_ stays within
            // 0 to 7.
            current_ = static_cast<std::uint8_t>((current_ << 1) | ((value >> i) & 1));
            if (++used_ == 8)
                Flush();
        }
    }
    // Pads the last partial byte with zero bits on the right, so what follows starts on a byte
    // boundary. The bytes are moved out, so call it once, after the last Put.
    std::vector<std::uint8_t> Finish() {
        if (used_ > 0) {
            current_ = static_cast<std::uint8_t>(current_ << (8 - used_));
            Flush();
        }
        return std::move(bytes_);
    }

private:
    void Flush() {
        bytes_.push_back(current_);
        current_ = 0;
        used_ = 0;
    }
    std::vector<std::uint8_t> bytes_;
    std::uint8_t current_ = 0;
    int used_ = 0;
};

void PutLe16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

int WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return kFileWriteFailed;
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closing pushes out buffered data, so a late write error, such as a full disk, shows in the
    // stream state tested next.
    file.close();
    return file ? 0 : kFileWriteFailed;
}

// The picture's file at `scale`: the theme's own BMP file, or the sharper PNG file beside it.
int WritePicture(const std::string& path, int scale, const RgbImage& image) {
    if (scale == 1)
        return WriteBmp24(path, image);
    const std::vector<std::uint8_t> png = EncodePng(image);
    if (png.empty())
        return kRenderFailed;
    return WriteBytes(ui::ScaledPicturePath(path, scale), png);
}

int WriteText(const std::string& path, const std::string& text) {
    return WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

std::string ThemeXmlText(const std::vector<ThemeSection>& sections) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resolution>\n";
    for (const ThemeSection& section : sections) {
        xml += "  <resolution1 type=\"" + EscapeAttribute(section.aspectClass) + "\">\n";
        xml += "    <themeList>\n      <theme name=\"Default\"";
        // An XML element may not repeat an attribute, so only the first picture with a given name
        // supplies the image path. The picList below still gets an entry for every picture,
        // including repeats and those of kind kNone.
        std::set<std::string> named;
        for (const PictureSpec& p : section.pictures) {
            if (p.kind == ImageKind::kNone || !named.insert(p.name).second)
                continue;
            xml += "\n        " + p.name + "=\"" + EscapeAttribute(ImagePath(section, p)) + "\"";
        }
        xml += " />\n    </themeList>\n    <picList>\n";
        for (const PictureSpec& p : section.pictures) {
            xml += "      <pic name=\"" + EscapeAttribute(p.name) + "\" posL=\"" +
                   std::to_string(p.rect.x) + "\" posT=\"" + std::to_string(p.rect.y) +
                   "\" width=\"" + std::to_string(p.rect.w) + "\" height=\"" +
                   std::to_string(p.rect.h) + "\" numPic=\"" + std::to_string(p.numPic) + "\" />\n";
        }
        xml += "    </picList>\n  </resolution1>\n";
    }
    xml += "</resolution>\n";
    return xml;
}

// Paints the frames side by side into one image, left to right: a 90 pixel wide place with 4
// frames at scale 2 gives 720 pixels. A numPic of zero or less counts as one frame. Bad sizes, no
// painter or a cairo error give an empty image, which WriteTheme detects by its zero width.
RgbImage RenderPicture(const PictureSpec& picture, int scale) {
    const int frames = picture.numPic > 0 ? picture.numPic : 1;
    const int width = picture.rect.w * frames * scale;
    const int height = picture.rect.h * scale;
    if (width <= 0 || height <= 0 || scale < 1 || !picture.paint)
        return {};

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // Every painting is in the place's own pixels; the scale makes more pixels of each.
    cairo_scale(cr, scale, scale);
    for (int f = 0; f < frames; ++f) {
        // Each frame gets its own origin and clip, so a painter draws from (0, 0) and can't spill
        // into its neighbour. Restoring undoes both, along with state the painter changed, before
        // the next frame.
        cairo_save(cr);
        cairo_translate(cr, static_cast<double>(f) * picture.rect.w, 0);
        cairo_rectangle(cr, 0, 0, picture.rect.w, picture.rect.h);
        cairo_clip(cr);
        picture.paint(cr, f);
        cairo_restore(cr);
    }
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    // Pending drawing must reach memory before the pixels are read directly. The surface outlives
    // the context and is destroyed only after the copy, since the data pointer belongs to it.
    cairo_surface_flush(surface);

    RgbImage image;
    if (ok && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        image = RgbImage(width, height);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < height; ++y) {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(data + static_cast<size_t>(y) * stride);
            std::uint8_t* out = image.At(0, y);
            for (int x = 0; x < width; ++x) {
                const std::uint32_t argb = row[x];
                const std::uint32_t a = argb >> 24;
                std::uint8_t* px = out + static_cast<size_t>(x) * 3;
                // The output has no alpha, so a keyed picture makes a hard cut at half coverage:
                // below 128 becomes the key colour, the rest is opaque. An unkeyed picture goes on
                // with its faint pixels, and the zero test below also guards the division by a.
                if (a < 128) {
                    if (picture.keyed) {
                        px[0] = kKeyRgb[0];
                        px[1] = kKeyRgb[1];
                        px[2] = kKeyRgb[2];
                        continue;
                    }
                }
                if (a == 0)
                    continue;    // stays black
                if (a == 255) {  // most pixels: the stored colour is the colour
                    px[0] = static_cast<std::uint8_t>(argb >> 16);
                    px[1] = static_cast<std::uint8_t>(argb >> 8);
                    px[2] = static_cast<std::uint8_t>(argb);
                    continue;
                }
                // Cairo stores premultiplied colour; undo it for edge pixels.
                px[0] = static_cast<std::uint8_t>((((argb >> 16) & 0xFF) * 255 + a / 2) / a);
                // Adding a / 2 rounds to nearest: a stored 64 at alpha 128 gives (16320 + 64) /
                // 128 = 128.
                px[1] = static_cast<std::uint8_t>((((argb >> 8) & 0xFF) * 255 + a / 2) / a);
                px[2] = static_cast<std::uint8_t>(((argb & 0xFF) * 255 + a / 2) / a);
            }
        }
    }
    cairo_surface_destroy(surface);
    return image;
}

std::vector<std::uint8_t> EncodeLoadingMovie(int width, int height) {
    const std::uint32_t xMax = static_cast<std::uint32_t>(width) * 20;  // twips
    const std::uint32_t yMax = static_cast<std::uint32_t>(height) * 20;
    int bits = 1;  // the sign bit
    // Counts the bits of the larger edge so one width fits all four fields: 100 by 50 gives 2000
    // and 1000, 2000 needs 11 bits, and the sign makes 12.
    for (std::uint32_t v = xMax > yMax ? xMax : yMax; v != 0; v >>= 1)
        ++bits;
    BitWriter rect;
    rect.Put(static_cast<std::uint32_t>(bits), 5);
    // The field order is fixed: left, right, top, bottom. For 100 by 50 that is 5 + 4 * 12 = 53
    // bits, padded to 7 bytes.
    rect.Put(0, bits);
    rect.Put(xMax, bits);
    rect.Put(0, bits);
    rect.Put(yMax, bits);

    std::vector<std::uint8_t> body = rect.Finish();
    PutLe16(body, 12 << 8);       // 12 frames per second, 8.8 fixed point
    PutLe16(body, 1);             // one frame
    PutLe16(body, (9 << 6) | 3);  // SetBackgroundColor, 3 bytes
    body.insert(body.end(), {0, 0, 0});
    PutLe16(body, 1 << 6);  // ShowFrame
    PutLe16(body, 0);       // End

    std::vector<std::uint8_t> movie = {'F', 'W', 'S', 6};
    // The length covers the whole file, including the 8 bytes of signature, version and length
    // itself: a 20 byte body gives 28.
    const std::uint32_t length = static_cast<std::uint32_t>(8 + body.size());
    PutLe16(movie, length & 0xFFFF);
    PutLe16(movie, length >> 16);
    movie.insert(movie.end(), body.begin(), body.end());
    return movie;
}

int WriteTheme(const std::string& programFolder, const std::vector<ThemeSection>& sections,
               const std::string& themeFile) {
    for (const ThemeSection& section : sections) {
        std::error_code ec;
        // The first character of the folder is dropped, so it must not be empty. With a leading
        // slash kept, the joined path would be absolute and discard programFolder.
        const std::filesystem::path folder =
            std::filesystem::path(programFolder) / section.folder.substr(1);
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return kFolderFailed;
        // Entries sharing a file are written once per section, from the first of them; the set
        // starts afresh because each section names its own folder.
        std::set<std::string> written;
        for (const PictureSpec& p : section.pictures) {
            if (p.kind == ImageKind::kNone || !written.insert(p.file).second)
                continue;
            const std::string path = (folder / p.file).string();
            if (p.kind == ImageKind::kMovie) {
                if (const int rc = WriteBytes(path, EncodeLoadingMovie(p.rect.w, p.rect.h)))
                    return rc;
                continue;
            }
            for (const int scale : kPictureScales) {
                const RgbImage image = RenderPicture(p, scale);
                if (image.width == 0)
                    return kRenderFailed;
                if (const int rc = WritePicture(path, scale, image))
                    return rc;
            }
        }
    }
    const std::filesystem::path theme = std::filesystem::path(programFolder) / themeFile.substr(1);
    std::error_code ec;
    std::filesystem::create_directories(theme.parent_path(), ec);
    if (ec)
        return kFolderFailed;
    return WriteText(theme.string(), ThemeXmlText(sections));
}

}  // namespace skingen
