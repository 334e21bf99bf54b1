/*
 * Chooses a language from the environment, loads a GNU .mo catalogue into a map and looks texts up
 * in it. The first Translate call loads the catalogue through ReadCatalogue and ParseCatalogue;
 * each lookup then goes through UTF-8 and back. The single shared catalogue has no lock.
 * SetCatalogueFolder empties it, so the next Translate reads the environment and the file again,
 * while a change of the environment alone has no effect once it is loaded.
 */
#include "base/text/Translate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "base/text/Utf.h"

namespace text {
namespace {

// The .mo magic number in host byte order. Finding the swapped form means that the file has the
// other byte order and that its other words need swapping too.
constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;

std::optional<std::uint32_t> ReadWord(std::string_view data, std::size_t offset, bool swapped) {
    // Comparing what remains, not offset + 4, cannot wrap around. With 12 bytes of data, offset 8
    // leaves 4 and passes, while offset 9 leaves 3 and fails.
    if (offset > data.size() || data.size() - offset < 4)
        return std::nullopt;
    std::uint32_t word;
    // The offset comes from the file and may be unaligned, so the word is copied instead of read
    // through a pointer.
    std::memcpy(&word, data.data() + offset, 4);
    return swapped ? __builtin_bswap32(word) : word;
}

// The string of table entry index: its length and offset, within the data.
std::optional<std::string_view> ReadEntry(std::string_view data, std::uint32_t table,
                                          std::uint32_t index, bool swapped) {
    // An entry is two words, length then offset. For a table at 28, entry 2 has its length at 28 +
    // 16 = 44 and its offset at 48.
    const std::size_t at = std::size_t{table} + std::size_t{index} * 8;
    const std::optional<std::uint32_t> length = ReadWord(data, at, swapped);
    const std::optional<std::uint32_t> offset = ReadWord(data, at + 4, swapped);
    if (!length || !offset || *offset > data.size() || data.size() - *offset < *length)
        return std::nullopt;
    // The view points into data and is valid only as long as data is.
    return data.substr(*offset, *length);
}

struct Catalogue {
    std::string folder;
    bool loaded = false;
    std::map<std::string, std::string> messages;
};

Catalogue& TheCatalogue() {
    static Catalogue catalogue;
    return catalogue;
}

}  // namespace

std::string CatalogueLanguage(std::string_view localeName) {
    // The separator after zh keeps names such as zhx_XX from matching.
    if (localeName == "zh" || localeName.starts_with("zh_") || localeName.starts_with("zh.") ||
        localeName.starts_with("zh@"))
        return "zh";
    return "en";
}

std::string EnvironmentMessageLocale() {
    // LANGUAGE is a list "a:b:c"; its first language decides.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        std::string_view first(value);
        first = first.substr(0, first.find(':'));
        // A list that starts with a colon has an empty first language, so the next variable is
        // tried; the rest of the list is not looked at.
        if (!first.empty())
            return std::string(first);
    }
    return {};
}

std::string EnvironmentLanguage() {
    return CatalogueLanguage(EnvironmentMessageLocale());
}

std::optional<std::map<std::string, std::string>> ParseCatalogue(std::string_view data) {
    // The byte order is unknown until the magic is read, so this word is taken unswapped.
    const std::optional<std::uint32_t> magic = ReadWord(data, 0, false);
    if (!magic || (*magic != kMagic && *magic != kMagicSwapped))
        return std::nullopt;
    const bool swapped = *magic == kMagicSwapped;
    const std::optional<std::uint32_t> count = ReadWord(data, 8, swapped);
    const std::optional<std::uint32_t> ids = ReadWord(data, 12, swapped);
    const std::optional<std::uint32_t> translations = ReadWord(data, 16, swapped);
    if (!count || !ids || !translations)
        return std::nullopt;
    // Each entry takes 16 bytes of the two tables, so a count beyond that is a bad file, not
    // a reason to loop billions of times.
    if (*count > data.size() / 16)
        return std::nullopt;
    std::map<std::string, std::string> messages;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::optional<std::string_view> id = ReadEntry(data, *ids, i, swapped);
        const std::optional<std::string_view> translation =
            ReadEntry(data, *translations, i, swapped);
        if (!id || !translation)
            return std::nullopt;
        // emplace keeps the first translation when an id occurs twice.
        if (!id->empty())
            messages.emplace(std::string(*id), std::string(*translation));
    }
    return messages;
}

void SetCatalogueFolder(std::string folder) {
    Catalogue& catalogue = TheCatalogue();
    catalogue.folder = std::move(folder);
    catalogue.loaded = false;
    catalogue.messages.clear();
}

std::map<std::string, std::string> ReadCatalogue(const std::string& folder,
                                                 std::string_view language) {
    if (folder.empty() || language == "zh")
        return {};
    std::ifstream file(folder + "/" + std::string(language) + "/LC_MESSAGES/zelvo.mo",
                       std::ios::binary);
    // A file that cannot be opened yields an empty string, which ParseCatalogue refuses for lack
    // of a magic number. Missing and damaged files thus both end as an empty map.
    const std::string data((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::optional<std::map<std::string, std::string>> messages = ParseCatalogue(data);
    return messages ? std::move(*messages) : std::map<std::string, std::string>{};
}

std::string TranslateIn(const std::map<std::string, std::string>& messages,
                        std::string_view msgid) {
    const auto found = messages.find(std::string(msgid));
    if (found == messages.end() || found->second.empty())
        return std::string(msgid);
    return found->second;
}

std::u16string Translate(std::u16string_view msgid) {
    Catalogue& catalogue = TheCatalogue();
    if (!catalogue.loaded) {
        // Set before loading, so a missing or damaged catalogue is tried once and not again for
        // each text.
        catalogue.loaded = true;
        catalogue.messages = ReadCatalogue(catalogue.folder, EnvironmentLanguage());
    }
    // Returning here also skips the round trip through UTF-8, which would replace invalid UTF-16
    // with U+FFFD.
    if (catalogue.messages.empty())
        return std::u16string(msgid);
    return Utf8ToUtf16(TranslateIn(catalogue.messages, Utf16ToUtf8(msgid)));
}

}  // namespace text
