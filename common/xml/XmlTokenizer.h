// The XML reader's tokenizer: reads the one node (text, blanks, tag, end tag, comment, CDATA
// section, processing instruction, DOCTYPE or declaration) that starts at a position of the
// document text. Nothing is copied: a node is a span of the text.
#pragma once

#include <cstdint>
#include <string_view>

enum class XmlNodeKind : int {
    Element = 1,
    EndTag = 0,
    Text = 2,
    Whitespace = 4,
    CData = 8,
    ProcessingInstruction = 16,
    Comment = 32,
    DocumentType = 64,
    Error = -1,
    EndOfDocument = -2,
};

// One node read by the tokenizer. Names are kept as spans of the document text, so reading
// nodes copies nothing; an Error node keeps what went wrong and formats it only when needed.
struct NodeToken {
    XmlNodeKind kind = XmlNodeKind::Error;
    int32_t start = 0;
    int32_t length = 0;
    bool emptyElement = false;
    int32_t nameStart = 0;  // tag name of a start tag, processing instruction or end tag
    int32_t nameLength = 0;
    const char* errorWhat = nullptr;  // "tag name character", "Element tag", ...
    bool unterminated = false;        // the text ended inside the node
};

// The node of `document` that starts at `pos` (EndOfDocument at or beyond its end).
void ReadXmlNode(std::u16string_view document, int32_t pos, NodeToken& token);
