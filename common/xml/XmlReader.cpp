/*
 * Decodes UTF-8 bytes into one UTF-16 string, indexes its elements in a table of records, and then
 * walks that table with a cursor to find elements and read their attributes and text. LoadFile
 * hands its bytes to LoadBytes, which runs Parse, and ParseElements then reads token after token
 * while keeping a stack of open start tags. Records hold offsets into the string and link by
 * index; index 0 is the document itself and so also means "none". Bad markup flags record 0 and
 * the first message is kept, but parsing goes on, so the table can be walked even after a load
 * that returned false. Attribute values and text are decoded on request.
 */
#include "common/xml/XmlReader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "base/text/Utf.h"
#include "common/xml/XmlCharClasses.h"

namespace {

// Limits of the packed tag-length field.
constexpr int32_t kMaxStartTagLength = 1 << 20;
// A tag of exactly this length is refused already, so 1023 units is the longest end tag OnEndTag
// accepts.
constexpr int32_t kMaxEndTagLength = 1 << 10;
// Files are read whole and indexed with signed 32-bit offsets.
constexpr size_t kMaxDocumentBytes = INT32_MAX - 1;

// True when `token` names `name`: equal for the token's length, and the name ends there or
// goes on with a separator (so "item/sub" names the element "item").
bool NameRule(std::u16string_view token, std::u16string_view name) {
    // The name may be longer than the token but not shorter. For token "item", the name "item/sub"
    // passes because unit 4 is '/', while "items" fails because unit 4 is 's'.
    const size_t n = token.size();
    if (name.size() < n || name.compare(0, n, token) != 0) {
        return false;
    }
    if (name.size() == n) {
        return true;
    }
    return xmlchar::Is(name[n], xmlchar::kNameRuleSeparator);
}

void AppendAscii(std::u16string& out, std::string_view text) {
    // Going through unsigned char keeps a negative char from being sign-extended into a unit of
    // 0xFF80 or more.
    for (char c : text) {
        out.push_back(static_cast<unsigned char>(c));
    }
}

void AppendInt(std::u16string& out, long long value) {
    AppendAscii(out, std::to_string(value));
}

// The C library's one-line description of an error number.
std::u16string ErrnoText(int error) {
    std::string_view text = std::strerror(error);
    // With no line break in the text, find_first_of gives npos and substr keeps the whole text.
    text = text.substr(0, text.find_first_of("\r\n"));
    return Utf8ToUtf16(text);
}

// Reads digits the way wcstol does (leading blanks, a sign, "0x" in base 16), stopping at the
// first unit that is not a digit. Callers pass at most 7 units, so no overflow is possible.
long ReadLong(std::u16string_view text, int base) {
    // Text without digits gives 0, which DecodeEntities takes as "not a character reference".
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    auto digit = [base](char16_t c) -> int {
        int d = -1;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'z') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'Z') {
            d = c - 'A' + 10;
        }
        // One comparison covers both cases: a digit too large for the base gives -1, and the -1 of
        // a unit that is no digit passes through.
        return d < base ? d : -1;
    };
    // The prefix is skipped only when a hex digit follows it. In "0xg" the '0' is therefore read
    // as the number and the scan stops at 'x'.
    if (base == 16 && i + 2 < text.size() && text[i] == '0' &&
        (text[i + 1] == 'x' || text[i + 1] == 'X') && digit(text[i + 2]) >= 0) {
        i += 2;
    }
    long value = 0;
    for (; i < text.size(); ++i) {
        const int d = digit(text[i]);
        if (d < 0) {
            break;
        }
        value = value * base + d;
    }
    return negative ? -value : value;
}

}  // namespace

XmlReader::XmlReader() : m_strStatus(u"Empty document") {
    // Record 0 has to exist before the first load, since the cursor methods read it even in an
    // empty reader.
    ResizeTable(8);
}

XmlReader::~XmlReader() = default;

bool XmlReader::LoadFile(std::u16string_view path) {
    // A failure in this method changes only the status: the document, table and cursor of an
    // earlier load stay as they were.
    const std::string file = Utf16ToUtf8(path);
    // fopen takes a C string and would stop at an embedded NUL, opening a shorter path than the
    // one asked for.
    if (file.find('\0') != std::string::npos) {
        m_strStatus = ErrnoText(ENOENT);
        return false;
    }
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        m_strStatus = ErrnoText(errno);
        return false;
    }
    int error = 0;
    std::error_code sizeError;
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    const std::uintmax_t size = std::filesystem::file_size(file, sizeError);
    if (sizeError) {
        error = sizeError.value();  // a folder, for one
    } else if (size > kMaxDocumentBytes) {
        error = EFBIG;
    }
    std::string bytes;
    if (error == 0) {
        try {
            bytes.resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc&) {
            error = ENOMEM;
        }
    }
    if (error == 0) {
        const size_t got = std::fread(bytes.data(), 1, bytes.size(), stream);
        if (got < bytes.size()) {
            if (std::ferror(stream) != 0) {
                // A read error that left errno at 0 is reported as EIO, because 0 would count as
                // success below.
                error = errno != 0 ? errno : EIO;
            }
            bytes.resize(got);  // the file shrank while being read
        }
    }
    // The error number is already held in a local, so whatever fclose does to errno cannot change
    // the message.
    std::fclose(stream);
    if (error != 0) {
        m_strStatus = ErrnoText(error);
        return false;
    }
    return LoadBytes(bytes);
}

bool XmlReader::LoadBytes(std::string_view bytes) {
    if (bytes.size() > kMaxDocumentBytes) {
        m_strStatus = ErrnoText(EFBIG);
        return false;
    }
    try {
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        // The decoder runs twice over the same bytes, first to count the units and then to write
        // them. Both passes must take the same decisions, or the second would write past the
        // string.
        const size_t units = DecodeUtf8(data, bytes.size(), nullptr);
        m_strDoc.resize(units);
        DecodeUtf8(data, bytes.size(), m_strDoc.data());
        m_strStatus.clear();
        // This summary, such as "5 bytes to 5 wide chars", travels to Parse in the status member,
        // and Parse puts it in front of its own message.
        AppendInt(m_strStatus, static_cast<long long>(bytes.size()));
        AppendAscii(m_strStatus, " bytes to ");
        AppendInt(m_strStatus, static_cast<long long>(units));
        AppendAscii(m_strStatus, " wide chars");
        return Parse();
    } catch (const std::bad_alloc&) {
        // Back to the state of a new reader, so the cursor never sees a half-built table.
        m_strDoc.clear();
        m_strDoc.shrink_to_fit();
        // The list and both counts are reset together, because ResizeTable would otherwise try to
        // carry over records that are gone.
        m_segments.reset();
        m_nSegmentSlots = 0;
        m_nTableSize = 0;
        ResizeTable(8);
        m_nNextFree = 1;
        ResetCursor();
        m_strStatus = ErrnoText(ENOMEM);
        return false;
    }
}

// Returns the number of UTF-16 units, and writes them only when `out` is not null. Decoding ends
// at the first NUL, and a broken sequence becomes '?'.
size_t XmlReader::DecodeUtf8(const uint8_t* bytes, size_t count, char16_t* out) {
    size_t units = 0;
    auto emit = [&](char16_t unit) {
        if (out != nullptr) {
            out[units] = unit;
        }
        ++units;
    };
    size_t i = 0;
    while (i < count) {
        // Runs of ASCII without NUL, eight bytes at a time.
        while (count - i >= 8) {
            uint64_t word;
            // memcpy reads the word without requiring `bytes + i` to be aligned.
            std::memcpy(&word, bytes + i, 8);
            const uint64_t high = 0x8080808080808080ull;
            // Subtracting 1 from a zero byte sets its top bit, and ~word drops bytes whose top bit
            // was set before. A byte 00 gives FF & FF & 80 = 80, while 41 gives 40 & BE & 80 = 0.
            const bool hasZero = ((word - 0x0101010101010101ull) & ~word & high) != 0;
            if ((word & high) != 0 || hasZero) {
                // The code below then handles a single character, after which the outer loop tries
                // blocks of eight again.
                break;
            }
            if (out != nullptr) {
                for (size_t k = 0; k < 8; ++k) {
                    out[units + k] = bytes[i + k];
                }
            }
            units += 8;
            i += 8;
        }
        if (i >= count) {
            break;
        }
        const uint32_t lead = bytes[i];
        uint32_t value = 0;
        if (lead < 0x80) {
            if (lead == 0) {
                break;
            }
            value = lead;
            ++i;
        } else {
            // Bits 5, 4 and 3 of the lead byte say how many continuation bytes follow.
            size_t extra = 0;
            // For C3 A9 bit 5 of the lead is clear, so one byte follows: the lead gives 3, A9
            // gives 0x29, and 3 * 64 + 41 = 233, which is U+00E9.
            if ((lead & 0x20) == 0) {
                extra = 1;
                value = lead & 0x1F;
            } else if ((lead & 0x10) == 0) {
                extra = 2;
                value = lead & 0x0F;
            } else if ((lead & 0x08) == 0) {
                extra = 3;
                value = lead & 0x07;
            } else {
                // With bits 5, 4 and 3 all set, as in F8, the lead gives no length, so one '?'
                // replaces this one byte.
                emit(u'?');
                ++i;
                continue;
            }
            if (count - i - 1 < extra) {
                break;  // a final sequence cut short is dropped, never read past
            }
            ++i;
            bool valid = true;
            for (size_t k = 0; k < extra; ++k) {
                const uint32_t next = bytes[i];
                if ((next & 0x80) == 0) {
                    // The index stays on this byte, so C3 41 yields '?' and then 'A' instead of
                    // losing the letter.
                    valid = false;  // this byte starts the next character
                    break;
                }
                value = value * 64 + (next & 0x3F);
                ++i;
            }
            if (!valid) {
                value = u'?';
            } else if (value == 0) {
                // A zero spelled in several bytes, such as C0 80, ends the text just as a plain
                // NUL does.
                break;
            }
        }
        // Values from 0x10000 up need a surrogate pair. For 0x1F600 the offset 0xF600 shifted
        // right by 10 is 0x3D, giving D83D, and the low ten bits 0x200 give DE00.
        if (value >= 0x10000) {
            emit(static_cast<char16_t>(0xD800 | (((value - 0x10000) >> 10) & 0x3FF)));
            emit(static_cast<char16_t>(0xDC00 | (value & 0x3FF)));
        } else {
            emit(static_cast<char16_t>(value));
        }
    }
    return units;
}

bool XmlReader::Parse() {
    // The load summary is set aside because the handlers store an error only while the status is
    // empty.
    const std::u16string loadMessage = m_strStatus;
    ResetCursor();
    m_nNextFree = 1;
    const auto docLength = static_cast<int32_t>(m_strDoc.size());
    // Dropping the old table first keeps ResizeTable from copying stale records, and lets it start
    // at a size smaller than the last document's.
    m_segments.reset();
    m_nSegmentSlots = 0;
    m_nTableSize = 0;
    // A first guess of one record per 64 units: 6400 units give 108 records. NewElement grows the
    // table when that is too few, and the 8 keeps a tiny document from starting with no room.
    ResizeTable(docLength / 64 + 8);
    Elem(0) = ElementRecord{};

    if (m_strDoc.empty()) {
        m_strStatus = u"Empty document";
    } else {
        m_strStatus.clear();
        ParseElements();
        Elem(0).length = docLength;
        const int32_t root = Elem(0).firstChild;
        // Without any element this message replaces whatever error the parse had stored.
        if (root == 0) {
            m_strStatus = u"No root element";
        } else if (Elem(root).next != 0 && m_strStatus.empty()) {
            // A sibling that only arose from an unended element keeps that element's message.
            m_strStatus = u"Root element has sibling";
        }
    }

    ResetCursor();
    if (!loadMessage.empty()) {
        // The two parts read, for example, "12 bytes to 12 wide chars, No root element".
        m_strStatus = m_strStatus.empty() ? loadMessage : loadMessage + u", " + m_strStatus;
    }
    const ElementRecord& doc = Elem(0);
    // Success needs an unflagged document with exactly one top-level element. A second root sets
    // no flag, so the sibling link is tested here as well.
    return (doc.flags & ElementRecord::kIllFormed) == 0 && doc.firstChild != 0 &&
           Elem(doc.firstChild).next == 0;
}

void XmlReader::ResizeTable(int32_t records) {
    // Growth replaces the last segment and leaves the full ones before it in place. References
    // into that last segment become invalid. `records` must not be below the current size, since
    // the old records are copied into the new array.
    const int32_t oldSize = m_nTableSize;
    // With no table yet the last segment is -1, so the loop over new segments below starts at 0.
    const int32_t oldLast = oldSize > 0 ? (oldSize - 1) >> kSegmentBits : -1;
    const int32_t newLast = (records - 1) >> kSegmentBits;
    if (newLast >= m_nSegmentSlots) {
        // Spare slots keep the pointer list from being rebuilt for each added segment: the first
        // table has newLast 0 and gets 4 slots. Only pointers move here, not records.
        const int32_t slots = 2 * newLast + 4;
        auto list = std::make_unique<std::unique_ptr<ElementRecord[]>[]>(slots);
        for (int32_t k = 0; k < m_nSegmentSlots; ++k) {
            list[k] = std::move(m_segments[k]);
        }
        m_segments = std::move(list);
        m_nSegmentSlots = slots;
    }
    auto resizeSegment = [this](int32_t segment, int32_t oldCount, int32_t newCount) {
        auto records = std::make_unique<ElementRecord[]>(newCount);
        if (oldCount > 0) {
            std::copy_n(m_segments[segment].get(), oldCount, records.get());
        }
        m_segments[segment] = std::move(records);
    };
    const int32_t lastCount = records - newLast * kSegmentSize;
    if (oldLast == newLast) {
        resizeSegment(newLast, oldSize - oldLast * kSegmentSize, lastCount);
    } else {
        if (oldLast >= 0) {
            // The old last segment may be partly filled. It is brought to full size first, because
            // an index is split into segment and offset on the assumption that earlier segments
            // are full.
            resizeSegment(oldLast, oldSize - oldLast * kSegmentSize, kSegmentSize);
        }
        for (int32_t k = oldLast + 1; k < newLast; ++k) {
            resizeSegment(k, 0, kSegmentSize);
        }
        resizeSegment(newLast, 0, lastCount);
    }
    // The count changes last, so an allocation that throws midway leaves it at the old size.
    m_nTableSize = records;
}

int32_t XmlReader::NewElement() {
    // The table grows by half, so 108 used records ask for 162 before the caps apply. The
    // arithmetic is 64-bit because one and a half times a large index would overflow 32 bits. Half
    // of 1 rounds down to 0, so growth relies on the table starting with more than one record.
    if (m_nNextFree >= m_nTableSize) {
        const int64_t next = m_nNextFree;
        // One step never reaches past the end of the segment after the last record's.
        const int64_t segmentLimit = ((static_cast<int64_t>(next - 1) >> kSegmentBits) + 2)
                                     << kSegmentBits;
        int64_t size = std::min({next + next / 2, segmentLimit, static_cast<int64_t>(INT32_MAX)});
        if (size <= next) {
            // LoadBytes catches this and reports it as ENOMEM, with the reader emptied.
            throw std::bad_alloc();  // the signed 32-bit index space is used up
        }
        ResizeTable(static_cast<int32_t>(size));
    }
    return m_nNextFree++;
}

std::u16string_view XmlReader::TokenName(const NodeToken& token) const {
    // The result is a view into the document string, so it must not outlive the next load.
    return std::u16string_view(m_strDoc).substr(static_cast<size_t>(token.nameStart),
                                                static_cast<size_t>(token.nameLength));
}

std::u16string XmlReader::ErrorText(const NodeToken& token) const {
    std::u16string text;
    // The two shapes are, for example, "comment at offset 7 unterminated" and "Incorrect tag
    // length at offset 40".
    if (token.unterminated) {
        AppendAscii(text, token.errorWhat);
        AppendAscii(text, " at offset ");
        AppendInt(text, token.start);
        AppendAscii(text, " unterminated");
    } else {
        AppendAscii(text, "Incorrect ");
        AppendAscii(text, token.errorWhat);
        AppendAscii(text, " at offset ");
        AppendInt(text, token.start);
    }
    return text;
}

void XmlReader::SetFirstStatus(std::u16string message) {
    // The first message wins, because later errors often just follow from the first.
    if (m_strStatus.empty()) {
        m_strStatus = std::move(message);
    }
}

namespace {

struct OpenTag {
    // A copy is kept, since ParseElements reuses one token object while the name and offset are
    // still needed for matching and messages.
    NodeToken token;
    int32_t index = 0;
};

// Counts, per hash bucket, the prefixes of open start-tag names that an end tag's name could
// match (the whole name, and every prefix followed by '=', '[' or ']'). An end tag whose
// bucket is empty cannot match, so stray end tags under a deep stack cost no stack walk.
class OpenNameFilter {
public:
    void Add(std::u16string_view name) { Count(name, 1); }
    // Adding the unsigned value of -1 wraps round and so subtracts one. Each Remove must get the
    // same name as its Add, or the counts drift and MayMatch could turn away a real match.
    void Remove(std::u16string_view name) { Count(name, static_cast<uint32_t>(-1)); }
    bool MayMatch(std::u16string_view endName) const {
        uint32_t hash = kSeed;
        for (char16_t unit : endName) {
            hash = Step(hash, unit);
        }
        // A collision between names costs only a needless stack walk, as NameRule still makes the
        // final decision.
        return m_counts[hash % kBuckets] != 0;
    }

private:
    static constexpr uint32_t kSeed = 2166136261u;
    static constexpr size_t kBuckets = 4093;
    static uint32_t Step(uint32_t hash, char16_t unit) { return (hash ^ unit) * 16777619u; }
    void Count(std::u16string_view name, uint32_t delta) {
        uint32_t hash = kSeed;
        for (char16_t unit : name) {
            // The hash is counted before the separator is mixed in. The name "a[1]" is thus
            // counted as "a", "a[1" and "a[1]", and an end tag named "a" finds the first of these.
            if (xmlchar::Is(unit, xmlchar::kOpenNamePrefixEnd)) {
                m_counts[hash % kBuckets] += delta;
            }
            hash = Step(hash, unit);
        }
        m_counts[hash % kBuckets] += delta;
    }
    std::vector<uint32_t> m_counts = std::vector<uint32_t>(kBuckets, 0);
};

}  // namespace

// The start tags not yet ended, innermost last, and the filter over their names.
struct XmlReader::OpenElements {
    std::vector<OpenTag> stack;
    OpenNameFilter names;

    OpenElements() { stack.reserve(6); }
    // The name must be the tag's own TokenName, because PopOpen computes it again to take it out
    // of the filter.
    void Push(const OpenTag& tag, std::u16string_view name) {
        if (stack.size() == stack.capacity()) {
            stack.reserve(2 * stack.capacity() + 6);
        }
        stack.push_back(tag);
        names.Add(name);
    }
};

void XmlReader::MarkIllFormed() {
    Elem(0).flags |= ElementRecord::kIllFormed;
}

void XmlReader::PopOpen(OpenElements& open) {
    // The name comes from the top entry, so the filter has to be updated before that entry is
    // popped.
    open.names.Remove(TokenName(open.stack.back().token));
    open.stack.pop_back();
}

void XmlReader::CloseNotEnded(OpenElements& open, size_t from, const NodeToken* endTag) {
    std::vector<OpenTag>& stack = open.stack;
    // Turns the open tags from `from` up into elements without content and hands their children to
    // the parent of the lowest one. In <a><b><c/></a> the element b shrinks to its start tag, and
    // c becomes b's next sibling under a.
    MarkIllFormed();
    if (m_strStatus.empty()) {
        const OpenTag& inner = stack.back();
        std::u16string text;
        // No end tag means that the document ended. In either case the message names the innermost
        // open tag only.
        if (endTag == nullptr) {
            AppendAscii(text, "Element '");
            text += TokenName(inner.token);
            AppendAscii(text, "' at offset ");
            AppendInt(text, inner.token.start);
            AppendAscii(text, " not ended");
        } else {
            AppendAscii(text, "End tag '");
            text += TokenName(*endTag);
            AppendAscii(text, "' at offset ");
            AppendInt(text, endTag->start + 1);  // the end tag's '/'
            AppendAscii(text, " does not match start tag '");
            text += TokenName(inner.token);
            AppendAscii(text, "' at offset ");
            AppendInt(text, inner.token.start);
        }
        m_strStatus = std::move(text);
    }
    const int32_t parent = Elem(stack[from].index).parent;
    int32_t last = 0;
    // Going from the outermost tag inwards makes each tag the last child of `parent` by the time
    // its own children are spliced in behind it.
    for (size_t k = from; k < stack.size(); ++k) {
        const int32_t index = stack[k].index;
        ElementRecord& element = Elem(index);
        element.SetEndTagLength(0);
        // A length equal to the start tag's is what makes GetChildText return nothing for this
        // element.
        element.length = element.StartTagLength();
        last = index;
        const int32_t first = element.firstChild;
        if (first == 0) {
            continue;
        }
        // The element is its parent's last child, so its children follow it directly.
        int32_t child = first;
        for (; child != 0; child = Elem(child).next) {
            Elem(child).parent = parent;
            last = child;
        }
        element.next = first;
        element.firstChild = 0;
        Elem(first).previous = index;
    }
    // The first child's `previous` holds the last child, and the splicing has changed which one
    // that is.
    Elem(Elem(parent).firstChild).previous = last;
    while (stack.size() > from) {
        PopOpen(open);
    }
}

void XmlReader::OnStartTag(NodeToken& token, OpenElements& open) {
    if (token.length >= kMaxStartTagLength) {
        // The refused tag gets no record and is not pushed, so elements inside it join the
        // enclosing element.
        MarkIllFormed();
        token.errorWhat = "tag length";
        SetFirstStatus(ErrorText(token));
        return;
    }
    const int32_t parent = open.stack.empty() ? 0 : open.stack.back().index;
    // This call may reallocate the last segment, so it must come before any reference to a record
    // is taken.
    const int32_t index = NewElement();
    ElementRecord& element = Elem(index);
    element = ElementRecord{};
    element.start = token.start;
    element.length = token.length;
    element.SetStartTagLength(token.length);
    element.parent = parent;
    ElementRecord& parentRecord = Elem(parent);
    if (parentRecord.firstChild == 0) {
        parentRecord.firstChild = index;
        // The first child's `previous` points to the last child, so appending needs no walk along
        // the siblings. For children 2, 3 and 5 the `previous` links are 5, 2 and 3; a lone child
        // points to itself.
        element.previous = index;
    } else {
        ElementRecord& first = Elem(parentRecord.firstChild);
        const int32_t oldLast = first.previous;
        Elem(oldLast).next = index;
        element.previous = oldLast;
        first.previous = index;
    }
    // An empty element is complete already, its length being that of its start tag.
    if (!token.emptyElement) {
        open.Push(OpenTag{token, index}, TokenName(token));
    }
}

void XmlReader::OnEndTag(NodeToken& token, OpenElements& open) {
    if (token.length >= kMaxEndTagLength) {
        MarkIllFormed();
        token.errorWhat = "tag length";
        SetFirstStatus(ErrorText(token));
        return;
    }
    const std::vector<OpenTag>& stack = open.stack;
    const std::u16string_view name = TokenName(token);
    // The search runs from the innermost tag outwards, and a zero from the filter skips it. The
    // end tag's name is the token in NameRule, so </a> can end <a[1]>.
    size_t match = open.names.MayMatch(name) ? stack.size() : 0;
    while (match > 0 && !NameRule(name, TokenName(stack[match - 1].token))) {
        --match;
    }
    if (match == 0) {
        // The stack is left alone, so a stray end tag does not close the elements around it.
        MarkIllFormed();
        if (m_strStatus.empty()) {
            std::u16string text;
            AppendAscii(text, "No start tag for end tag '");
            text += name;
            AppendAscii(text, "' at offset ");
            AppendInt(text, token.start);
            m_strStatus = std::move(text);
        }
        return;
    }
    const size_t found = match - 1;
    ElementRecord& element = Elem(stack[found].index);
    // The length runs from the start tag's '<' through the end tag's '>'. In <a>x</a> that is 4 +
    // 4 - 0 = 8.
    element.length = token.start + token.length - element.start;
    element.SetEndTagLength(token.length);
    if (found + 1 < stack.size()) {
        // The tags opened inside the matched one are closed first, which leaves the matched tag on
        // top for PopOpen.
        CloseNotEnded(open, found + 1, &token);
    }
    PopOpen(open);
}

void XmlReader::ParseElements() {
    OpenElements open;
    NodeToken token;
    int32_t pos = 0;
    for (;;) {
        ReadXmlNode(m_strDoc, pos, token);
        // The position is taken before the handlers run, so a refused or unmatched tag is passed
        // over like any other.
        pos = token.start + token.length;
        switch (token.kind) {
            case XmlNodeKind::Element:
                OnStartTag(token, open);
                break;
            case XmlNodeKind::Error:
                MarkIllFormed();
                if (m_strStatus.empty()) {
                    m_strStatus = ErrorText(token);
                }
                break;
            case XmlNodeKind::EndTag:
                OnEndTag(token, open);
                break;
            case XmlNodeKind::EndOfDocument:
                if (!open.stack.empty()) {
                    CloseNotEnded(open, 0, nullptr);
                }
                return;
            default:
                // Text and CDATA leave no record. GetChildText reads them from the document again
                // when asked.
                break;
        }
    }
}

void XmlReader::ResetCursor() {
    // With parent and current both 0, the next FindElement starts at the document's first
    // top-level element.
    m_iPosParent = 0;
    m_iPosCurrent = 0;
    m_iPosChild = 0;
    m_bCurrentIsElement = false;
}

bool XmlReader::NameMatches(int32_t element, std::u16string_view name) const {
    if (name.empty()) {
        // An empty name matches any element, which lets a caller step through siblings.
        return true;
    }
    const std::u16string_view doc(m_strDoc);
    size_t i = static_cast<size_t>(Elem(element).start) + 1;
    while (i < doc.size() && xmlchar::Is(doc[i], xmlchar::kSpace)) {
        ++i;
    }
    auto isStop = [](char16_t c) { return xmlchar::Is(c, xmlchar::kElementNameStop); };
    size_t end = i;
    if (end < doc.size()) {
        // At least one unit is taken even if it is a stop, so the token is empty only at the end
        // of the document.
        ++end;
        if (!isStop(doc[i])) {
            while (end < doc.size() && !isStop(doc[end])) {
                ++end;
            }
        }
    }
    return NameRule(doc.substr(i, end - i), name);
}

bool XmlReader::FindElement(std::u16string_view name) {
    // The search starts after the current element, or at the parent's first child if there is
    // none. Repeated calls thus give successive matches, and a failed call leaves the cursor where
    // it was.
    int32_t pos = m_iPosCurrent != 0 ? Elem(m_iPosCurrent).next : Elem(m_iPosParent).firstChild;
    for (; pos != 0; pos = Elem(pos).next) {
        if (NameMatches(pos, name)) {
            m_iPosCurrent = pos;
            m_iPosParent = Elem(pos).parent;
            m_iPosChild = 0;
            m_bCurrentIsElement = true;
            return true;
        }
    }
    return false;
}

bool XmlReader::FindChildElement(std::u16string_view name) {
    if (m_iPosCurrent == 0) {
        // Without a current element the cursor first tries to move to one, so that its children
        // can be searched.
        FindElement();
    }
    int32_t pos = m_iPosChild != 0 ? Elem(m_iPosChild).next : Elem(m_iPosCurrent).firstChild;
    for (; pos != 0; pos = Elem(pos).next) {
        if (NameMatches(pos, name)) {
            m_iPosChild = pos;
            m_iPosCurrent = Elem(pos).parent;
            m_iPosParent = Elem(m_iPosCurrent).parent;
            // The parent found may be the document record, which is no element. The flag then
            // makes EnterElement and GetChildAttribute refuse.
            m_bCurrentIsElement = m_iPosCurrent != 0;
            return true;
        }
    }
    return false;
}

bool XmlReader::EnterElement() {
    if (m_iPosCurrent == 0 || !m_bCurrentIsElement) {
        return false;
    }
    m_iPosParent = m_iPosCurrent;
    // The selected child becomes the current element. If none was selected this is 0, and the next
    // FindElement starts at the first child of the element just entered.
    m_iPosCurrent = m_iPosChild;
    m_iPosChild = 0;
    m_bCurrentIsElement = m_iPosCurrent != 0;
    return true;
}

std::u16string XmlReader::GetChildAttribute(std::u16string_view attributeName) const {
    // The start tag is scanned afresh on each call. For <a x="1" checked> the name x gives "1" and
    // checked, having no value, gives its own name. A missing attribute gives an empty string,
    // just as an empty value does.
    if (m_iPosChild == 0 || !m_bCurrentIsElement || attributeName.empty()) {
        return {};
    }
    const std::u16string_view doc(m_strDoc);
    size_t i = static_cast<size_t>(Elem(m_iPosChild).start) + 1;
    bool nameSkipped = false;
    bool valueNext = false;
    bool found = false;
    std::u16string_view foundName;
    for (;;) {
        while (i < doc.size() && xmlchar::Is(doc[i], xmlchar::kSpace)) {
            ++i;
        }
        if (i >= doc.size()) {
            break;
        }
        const char16_t c = doc[i];
        std::u16string_view token;
        bool quoted = false;
        if (c == '"' || c == '\'') {
            const size_t close = doc.find(c, i + 1);
            // Without a closing quote the value takes the rest of the document, and the scan ends
            // there.
            const size_t stop = close == std::u16string_view::npos ? doc.size() : close;
            token = doc.substr(i + 1, stop - i - 1);
            i = close == std::u16string_view::npos ? doc.size() : close + 1;
            quoted = true;
        } else {
            // A value runs up to a blank or '>'; a name also stops at '=', '/' and '?'.
            auto isStop = [valueNext](char16_t u) {
                return xmlchar::Is(
                    u, valueNext ? xmlchar::kAttributeValueStop : xmlchar::kAttributeNameStop);
            };
            // A stop unit forms a token of its own, so '=' and '>' arrive singly. In href=a/b the
            // value is a/b, because '/' stops a name but not a value.
            size_t end = i + 1;
            if (!isStop(c)) {
                while (end < doc.size() && !isStop(doc[end])) {
                    ++end;
                }
            }
            token = doc.substr(i, end - i);
            i = end;
        }
        if (valueNext) {
            // Values of other attributes are used up here, so text inside one cannot be mistaken
            // for an attribute name.
            valueNext = false;
            if (found) {
                return DecodeEntities(token);
            }
            continue;
        }
        if (quoted) {
            if (found) {
                break;
            }
            continue;
        }
        if (!nameSkipped) {
            // The first unquoted token is the tag's own name, which must not match as an
            // attribute.
            nameSkipped = true;
            continue;
        }
        if (token == u"/" || token == u">" || token == u"?") {
            break;
        }
        if (token == u"=") {
            valueNext = true;
            continue;
        }
        // Another name right after the match shows that the matched attribute has no value.
        if (found) {
            break;
        }
        if (NameRule(token, attributeName)) {
            found = true;
            foundName = token;
        }
    }
    return found ? DecodeEntities(foundName) : std::u16string();
}

std::u16string XmlReader::GetChildText() const {
    if (m_iPosChild == 0) {
        return {};
    }
    const ElementRecord& element = Elem(m_iPosChild);
    const int32_t startTag = element.StartTagLength();
    // Text is given only for an element without child elements. Equal lengths mean there is a
    // start tag and nothing more, as in an empty or unended element.
    if (element.firstChild != 0 || element.length == startTag) {
        return {};
    }
    const auto docLength = static_cast<int64_t>(m_strDoc.size());
    // Sums are made in 64 bits and held within the document, so the two substr arguments cannot
    // become negative or reach past its end.
    const int64_t contentStart = std::min<int64_t>(element.start + int64_t{startTag}, docLength);
    const int64_t contentEnd = std::clamp<int64_t>(
        int64_t{element.start} + element.length - element.EndTagLength(), contentStart, docLength);
    const std::u16string_view doc(m_strDoc);
    const std::u16string_view content = doc.substr(static_cast<size_t>(contentStart),
                                                   static_cast<size_t>(contentEnd - contentStart));
    // Without a '<' the content is a single run of text and needs no tokenizing.
    if (content.find(u'<') == std::u16string_view::npos) {
        return DecodeEntities(content);
    }
    std::u16string text;
    NodeToken token;
    auto pos = static_cast<int32_t>(contentStart);
    while (pos < contentEnd) {
        ReadXmlNode(m_strDoc, pos, token);
        if (token.kind == XmlNodeKind::EndOfDocument) {
            break;
        }
        // A node that runs past the content is cut at its end, so the end tag does not leak into
        // the text.
        const int64_t nodeEnd = std::min<int64_t>(int64_t{token.start} + token.length, contentEnd);
        // Entities are decoded in text, while CDATA is copied as it stands. <![CDATA[x]]> has 13
        // units, so 13 - 12 = 1 unit is taken from offset 9. Other nodes add nothing.
        if (token.kind == XmlNodeKind::Text) {
            text += DecodeEntities(doc.substr(static_cast<size_t>(token.start),
                                              static_cast<size_t>(nodeEnd - token.start)));
        } else if (token.kind == XmlNodeKind::CData && nodeEnd - token.start > 12) {
            // "<![CDATA[" and "]]>" are cut off; a shorter section holds nothing.
            text += doc.substr(static_cast<size_t>(token.start) + 9,
                               static_cast<size_t>(nodeEnd - token.start - 12));
        }
        pos = token.start + token.length;
    }
    return text;
}

std::u16string XmlReader::DecodeEntities(std::u16string_view text) {
    struct Named {
        std::u16string_view name;
        char16_t unit;
    };
    static constexpr Named kNamed[] = {
        {u"lt;", u'<'}, {u"amp;", u'&'}, {u"gt;", u'>'}, {u"apos;", u'\''}, {u"quot;", u'"'},
    };
    std::u16string out;
    // A reference shrinks to one unit and other units are copied, so the input's size is enough
    // room.
    out.reserve(text.size());
    size_t i = 0;
    // One pass, with no second look at the output: "&amp;lt;" becomes "&lt;" and stays so.
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c != '&') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '#') {
            const bool hex = i + 2 < text.size() && text[i + 2] == 'x';
            const size_t digits = i + (hex ? 3 : 2);
            // The ';' must lie within 8 units of the first digit, which keeps the number to the 7
            // units ReadLong can take. In "&#65;" the digits start at 2 and the ';' is at 4, so
            // "65" gives 'A'.
            const size_t semicolon =
                text.substr(0, std::min(text.size(), digits + 8)).find(u';', digits);
            if (semicolon != std::u16string_view::npos) {
                const long value = ReadLong(text.substr(digits, semicolon - digits), hex ? 16 : 10);
                // A zero or unreadable number leaves the reference as literal text: the '&' is
                // copied below and the rest follows unit by unit.
                if (value != 0) {
                    out.push_back(
                        static_cast<char16_t>(static_cast<unsigned long>(value) & 0xFFFF));
                    i = semicolon + 1;
                    continue;
                }
            }
            out.push_back(c);
            ++i;
            continue;
        }
        const std::u16string_view rest = text.substr(i + 1);
        bool named = false;
        for (const Named& entity : kNamed) {
            // The listed names include the ';', so "&lt" without it stays as written.
            if (rest.starts_with(entity.name)) {
                out.push_back(entity.unit);
                i += 1 + entity.name.size();
                named = true;
                break;
            }
        }
        if (!named) {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

std::vector<int32_t> XmlReader::GetSegmentSizes() const {
    std::vector<int32_t> sizes;
    for (int32_t left = m_nTableSize; left > 0; left -= kSegmentSize) {
        // Segments before the last are full, so the sizes follow from the record count alone.
        sizes.push_back(std::min(left, kSegmentSize));
    }
    return sizes;
}
