// The four message-locale variables set for one test case and the test's own put back after
// it, so a case decides the language the texts and the skins follow.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/text/Translate.h"

namespace zelvo::test {

class LocaleEnvironment {
public:
    // Each value sets its variable (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); nullptr unsets it.
    LocaleEnvironment(const char* language, const char* all, const char* messages,
                      const char* lang) {
        const char* values[] = {language, all, messages, lang};
        for (int i = 0; i < 4; ++i) {
            const char* old = std::getenv(kVariables[i]);
            saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
            Set(kVariables[i], values[i]);
        }
    }
    // Only LANG set: the common case of a desktop session's locale.
    explicit LocaleEnvironment(const char* lang)
        : LocaleEnvironment(nullptr, nullptr, nullptr, lang) {}
    ~LocaleEnvironment() {
        for (int i = 0; i < 4; ++i)
            Set(kVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
        // The translations were read for this case's language.
        text::SetCatalogueFolder({});
    }
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

private:
    static constexpr const char* kVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    static void Set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    std::optional<std::string> saved_[4];
};

}  // namespace zelvo::test
