// What the root helper parses, on arbitrary input: its command line (the input split at NUL
// bytes into arguments), its settings file, the package tools' "Name: value" output (which
// carries the package's own control data) and the version and name checks. No crash, no read out of
// bounds, and what is accepted keeps the promised shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "updater/helper/InstallUpdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> words;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || text[i] == '\0') {
            words.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    const std::string path =
        install_update::ParseArguments(static_cast<int>(argv.size() - 1), argv.data());
    if (!path.empty() &&
        (argv.size() != 3 || path != argv[1] || (path.front() != '/' && path != "-")))
        std::abort();

    if (const auto settings = install_update::ParseHelperSettings(text)) {
        if (settings->maxReleaseSize < (std::int64_t{1} << 20) ||
            settings->maxReleaseSize > (std::int64_t{4096} << 20))
            std::abort();
    }

    const auto fields =
        install_update::ParseControlFields(text, {"Package", "Version", "Architecture"});
    if (fields) {
        for (const auto& [name, value] : fields->fields) {
            if (name != "Package" && name != "Version" && name != "Architecture")
                std::abort();
            if (value.find('\n') != std::string::npos)
                std::abort();
        }
        const std::string version = fields->Get("Version");
        if (install_update::IsDebianVersion(version) &&
            (version.empty() || version.find(' ') != std::string::npos))
            std::abort();
    }
    if (install_update::IsDebianName(text) && text.find('/') != std::string_view::npos)
        std::abort();
    return 0;
}
