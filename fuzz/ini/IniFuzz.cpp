// The INI reader and writer on arbitrary file contents: no crash, no read out of bounds, and a
// written value always reads back while the other values stay readable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/state/IniProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const std::u16string_view sections[] = {u"HtmlUrl", u"ArrayHtmlUrl", u"configureUrl", u"A"};
    const std::u16string_view keys[] = {u"index", u"count", u"0", u"Version", u"k"};
    for (std::u16string_view section : sections) {
        for (std::u16string_view key : keys) {
            (void)ini::FindValue(content, section, key);
        }
    }
    const std::optional<std::string> before = ini::FindValue(content, u"ArrayHtmlUrl", u"count");
    const std::optional<std::string> updated =
        ini::SetValue(content, u"HtmlUrl", u"index", u"http://127.0.0.1:8765/");
    if (!updated)
        __builtin_trap();
    if (ini::FindValue(*updated, u"HtmlUrl", u"index") != "http://127.0.0.1:8765/") {
        __builtin_trap();
    }
    if (ini::FindValue(*updated, u"ArrayHtmlUrl", u"count") != before)
        __builtin_trap();
    return 0;
}
