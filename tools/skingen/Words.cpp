#include "tools/skingen/Words.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/rbbi.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

namespace skingen {

std::vector<WordRange> WordsOf(std::string_view utf8, std::string_view language) {
    std::vector<WordRange> words;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // ICU's word iterator divides Chinese with its dictionary.
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createWordInstance(icu::Locale(std::string(language).c_str()), status));
    if (U_FAILURE(status) || !iterator)
        return words;
    iterator->setText(text);
    // UTF-16 offsets to UTF-8 byte offsets, walking the text once.
    int32_t unitsSeen = 0;
    int bytesSeen = 0;
    auto bytesAt = [&](int32_t units) {
        std::string piece;
        text.tempSubStringBetween(unitsSeen, units).toUTF8String(piece);
        bytesSeen += static_cast<int>(piece.size());
        unitsSeen = units;
        return bytesSeen;
    };
    for (int32_t start = iterator->first(), end = iterator->next(); end != icu::BreakIterator::DONE;
         start = end, end = iterator->next()) {
        const int32_t kind = iterator->getRuleStatus();
        const bool word = kind >= UBRK_WORD_LETTER && kind < UBRK_WORD_IDEO_LIMIT;
        if (!word || text.countChar32(start, end - start) < 2)
            continue;
        const int begin = bytesAt(start);
        words.push_back(WordRange{begin, bytesAt(end)});
    }
    // A text that was not UTF-8 came back with replacement characters: offsets would not fit.
    if (bytesAt(text.length()) != static_cast<int>(utf8.size()))
        words.clear();
    return words;
}

}  // namespace skingen
