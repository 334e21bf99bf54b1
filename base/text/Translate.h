// The user interface's own texts in the user's language. The source texts (the message ids)
// are the Chinese texts; a zh locale shows them as they are, every other locale, C included,
// reads the English catalogue "zelvo.mo" of <catalogue folder>/en/LC_MESSAGES. The language is
// taken from LANGUAGE, LC_ALL, LC_MESSAGES and LANG itself, so it needs no installed locale and
// the process locale (and with it the web engine's languages) is left as it is.
// Not thread-safe against SetCatalogueFolder; Translate may be called from any one thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// The language whose catalogue a message-locale name selects: "zh" for zh, zh_CN.UTF-8 and the
// like (the message ids), "en" for everything else, an empty or unset name and C included.
std::string CatalogueLanguage(std::string_view localeName);

// The message-locale name of the environment: the first language of LANGUAGE, else LC_ALL,
// LC_MESSAGES, LANG, the first one that is set and not empty; empty when none is.
std::string EnvironmentMessageLocale();

// The language of the environment's texts and skins: CatalogueLanguage of its message locale.
std::string EnvironmentLanguage();

// The translations of a catalogue file in the GNU .mo format: message id to translation, both
// UTF-8; the header entry (empty id) is left out. Nothing when the data is not such a file or
// an entry lies outside it.
std::optional<std::map<std::string, std::string>> ParseCatalogue(std::string_view data);

// The translations of <folder>/<language>/LC_MESSAGES/zelvo.mo; empty for "zh" (its texts are
// the message ids) and when the file is missing or not a catalogue.
std::map<std::string, std::string> ReadCatalogue(const std::string& folder,
                                                 std::string_view language);

// msgid's translation in `messages` (UTF-8), or msgid itself when it has none or an empty one.
std::string TranslateIn(const std::map<std::string, std::string>& messages, std::string_view msgid);

// The folder that holds <language>/LC_MESSAGES/zelvo.mo; the program's start-up sets it.
// Until it is set, or when the catalogue cannot be read, every text stays its message id.
void SetCatalogueFolder(std::string folder);

// msgid in the language of the environment, read once on first use after SetCatalogueFolder.
std::u16string Translate(std::u16string_view msgid);

}  // namespace text
