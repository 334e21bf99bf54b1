// The version a configuration text is signed for: its [configureUrl] Version, as the publisher
// names it to the signer ("0" when the text has none). Any thread.
#pragma once

#include <string>

namespace zelvo::test {

inline std::string ConfigVersionOf(const std::string& text) {
    const std::size_t section = text.find("[configureUrl]");
    const std::size_t key = text.find("Version=", section == std::string::npos ? 0 : section);
    if (section == std::string::npos || key == std::string::npos)
        return "0";
    const std::size_t start = key + 8;
    const std::size_t end = text.find_first_of("\r\n", start);
    const std::string version = text.substr(start, end == std::string::npos ? end : end - start);
    return version.empty() ? "0" : version;
}

}  // namespace zelvo::test
