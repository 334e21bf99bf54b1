// Outside input of the identity report: IDENTIFY blocks and serial pages from the disk, the
// report's answer body, and the engine's version text that may name a file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text/Utf.h"
#include "client/services/config/ServerConfig.h"
#include "client/services/identity/DiskInfo.h"
#include "client/services/identity/DiskSerialReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMyDiskInfo info;
    info.SetFromIdentifyBlock(data, size);
    if (std::strlen(info.m_strSerial) > 20 || std::strlen(info.m_strModel) > 40)
        __builtin_trap();
    if (std::strchr(info.m_strSerial, ' ') != nullptr)
        __builtin_trap();
    (void)SerialFromVpdPage80(data, size);
    if (size > 0)
        (void)AtaIdentifyText(data, size, data[0] - 8, data[size - 1]);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)IsReportConfirmed(200, text);
    if (IsSafeVersionName(text) &&
        (text.find('/') != text.npos || text.find("..") != text.npos || text.size() > 19)) {
        __builtin_trap();
    }
    const std::u16string encoded = EncodeForUrl(Utf8ToUtf16(text));
    for (char16_t c : encoded) {
        if (c == u'&' || c == u'#' || c == u'/' || c == u'?' || c < 0x21 || c > 0x7E) {
            __builtin_trap();
        }
    }
    return 0;
}
