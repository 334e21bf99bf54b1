// Where the words of a text lie, for languages written without spaces between words: the line
// breaker may break between any two Han characters, which cuts words such as 划算 in two.
// Pure function; safe to call from any thread.
#pragma once

#include <string_view>
#include <vector>

namespace skingen {

// A word of two or more characters: bytes [begin, end) of the UTF-8 text.
struct WordRange {
    int begin = 0;
    int end = 0;
};

// The words of `utf8` of more than one character, as the dictionary of `language` ("zh",
// "en", ...) divides it; punctuation and spaces belong to none. Empty when the text is not
// valid UTF-8 or the word dictionary cannot be opened.
std::vector<WordRange> WordsOf(std::string_view utf8, std::string_view language);

}  // namespace skingen
