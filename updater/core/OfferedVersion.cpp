/*
 * Reads the version out of a signed file and puts it into the translated prompt line; a failure in
 * the first step becomes an empty string, which the second passes on as an empty line.
 */
#include "updater/core/OfferedVersion.h"

#include <cstdint>
#include <vector>

#include "base/text/Translate.h"
#include "base/text/Utf.h"
#include "common/theme/ThemeCatalog.h"

std::string ReleaseKeyPath() {
    return Utf16ToUtf8(MakeProgramPath(u"/")) + signing::kReleaseKeyFileName;
}

std::string OfferedVersion(const std::string& path, signing::SignedKind kind) {
    if (path.empty() || path.front() != '/')
        return {};
    std::vector<std::uint8_t> bytes;
    signing::Key key;
    signing::SignedStatement statement;
    // Stops at the first failure, so the statement is used only after verification has succeeded.
    if (signing::ReadWholeFile(path, bytes, false) != signing::kSignOk ||
        signing::LoadPublicKeyFile(ReleaseKeyPath(), key) != signing::kSignOk ||
        signing::VerifySignedBytes(bytes, key, {signing::KindBit(kind)}, &statement) !=
            signing::kSignOk)
        return {};
    return statement.version;
}

std::u16string OfferedVersionLine(const std::string& version) {
    if (version.empty())
        return {};
    std::u16string line = text::Translate(u"版本 %s");
    // A translation without the placeholder is returned as it stands, without the version.
    const size_t at = line.find(u"%s");
    if (at != std::u16string::npos)
        line.replace(at, 2, Utf8ToUtf16(version));
    return line;
}
