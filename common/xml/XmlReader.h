// XmlReader: the system's small non-validating XML reader. It keeps the document as one UTF-16
// text and records, per element, only where it lies in that text and how it is linked; names,
// attribute values and text are cut out on demand. Callers navigate with a cursor of three
// positions (parent, current element, selected child). A reader belongs to the thread that
// made it; it is loaded once, navigated and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml/XmlTokenizer.h"

// One element of the parsed document. Offsets and lengths count UTF-16 units of the document
// text. Invariants, once parsing has finished:
// - Index 0 is the document record: start 0, length = document length, firstChild = the first
//   top-level element. Index 0 also means "none" in every index field.
// - length runs from the '<' of the start tag to the '>' of the end tag inclusive; when
//   length == start-tag length the element is empty (<a/>) or was never ended, and its
//   end-tag length is 0.
// - Siblings form a list through next (0 after the last); the first child's previous is the
//   parent's last child, so appending a child needs no walk.
// - The start-tag length is below 2^20 and the end-tag length below 2^10, so both fit the
//   packed tagLengths field.
struct ElementRecord {
    static constexpr uint32_t kStartTagBits = 22;
    static constexpr uint32_t kStartTagMask = (1u << kStartTagBits) - 1;
    static constexpr uint32_t kIllFormed = 0x1;  // only on the document record

    int32_t start = 0;
    int32_t length = 0;
    uint32_t tagLengths = 0;  // start-tag length low 22 bits, end-tag length high 10 bits
    uint32_t flags = 0;
    int32_t parent = 0;
    int32_t firstChild = 0;
    int32_t next = 0;
    int32_t previous = 0;

    int32_t StartTagLength() const { return static_cast<int32_t>(tagLengths & kStartTagMask); }
    int32_t EndTagLength() const { return static_cast<int32_t>(tagLengths >> kStartTagBits); }
    void SetStartTagLength(int32_t n) {
        tagLengths = (tagLengths & ~kStartTagMask) | (static_cast<uint32_t>(n) & kStartTagMask);
    }
    void SetEndTagLength(int32_t n) {
        tagLengths = (tagLengths & kStartTagMask) | (static_cast<uint32_t>(n) << kStartTagBits);
    }
};

class XmlReader {
public:
    XmlReader();
    ~XmlReader();
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    // Reads a UTF-8 file and parses it; true only when it opened and is well-formed.
    bool LoadFile(std::u16string_view path);
    // The same for bytes already in memory, as if they were a file's content.
    bool LoadBytes(std::string_view bytes);

    // An empty name matches any element.
    bool FindElement(std::u16string_view name = {});
    bool FindChildElement(std::u16string_view name = {});
    bool EnterElement();
    std::u16string GetChildAttribute(std::u16string_view attributeName) const;
    std::u16string GetChildText() const;
    const std::u16string& GetStatusText() const { return m_strStatus; }

    // Resolves character references and the five named entities; anything else stays as written.
    static std::u16string DecodeEntities(std::u16string_view text);
    // Decodes UTF-8 bytes into `out` (nullptr: count only); returns the number of UTF-16 units.
    // A NUL ends the text; an incomplete final sequence is dropped.
    static size_t DecodeUtf8(const uint8_t* bytes, size_t count, char16_t* out);

    // Sizes of the element table's segments, for checking the growth rule.
    std::vector<int32_t> GetSegmentSizes() const;

private:
    static constexpr int32_t kSegmentBits = 16;
    static constexpr int32_t kSegmentSize = 1 << kSegmentBits;

    ElementRecord& Elem(int32_t index) {
        return m_segments[index >> kSegmentBits][index & (kSegmentSize - 1)];
    }
    const ElementRecord& Elem(int32_t index) const {
        return m_segments[index >> kSegmentBits][index & (kSegmentSize - 1)];
    }

    bool Parse();
    struct OpenElements;
    // Links the elements of the whole document; the first fault found becomes the status.
    void ParseElements();
    void OnStartTag(NodeToken& token, OpenElements& open);
    void OnEndTag(NodeToken& token, OpenElements& open);
    // Closes the open elements from `from` on as not ended (by `endTag`, null at the end of the
    // document). Their children become following siblings under the parent of the first;
    // done for the whole run at once so a deep run costs linear time.
    void CloseNotEnded(OpenElements& open, size_t from, const NodeToken* endTag);
    void PopOpen(OpenElements& open);
    void MarkIllFormed();
    void ResizeTable(int32_t records);
    int32_t NewElement();
    bool NameMatches(int32_t element, std::u16string_view name) const;
    void SetFirstStatus(std::u16string message);
    std::u16string ErrorText(const NodeToken& token) const;
    std::u16string_view TokenName(const NodeToken& token) const;
    void ResetCursor();

    std::u16string m_strDoc;
    std::u16string m_strStatus;
    // Segments of kSegmentSize records (the last one may be shorter); the upper bits of an
    // index select the segment, so records never move when the table grows.
    std::unique_ptr<std::unique_ptr<ElementRecord[]>[]> m_segments;
    int32_t m_nSegmentSlots = 0;  // entries of m_segments
    int32_t m_nTableSize = 0;     // records in all segments
    int32_t m_nNextFree = 1;

    int32_t m_iPosParent = 0;
    int32_t m_iPosCurrent = 0;
    int32_t m_iPosChild = 0;
    bool m_bCurrentIsElement = false;
};
