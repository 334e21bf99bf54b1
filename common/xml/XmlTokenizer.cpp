#include "common/xml/XmlTokenizer.h"

#include <algorithm>

#include "common/xml/XmlCharClasses.h"

namespace {

using xmlchar::Is;

const char* UnterminatedName(XmlNodeKind kind) {
    switch (kind) {
        case XmlNodeKind::EndTag:
            return "Element end tag";
        case XmlNodeKind::Element:
            return "Element tag";
        case XmlNodeKind::CData:
            return "CDATA Section";
        case XmlNodeKind::ProcessingInstruction:
            return "Processing instruction";
        case XmlNodeKind::Comment:
            return "Comment";
        case XmlNodeKind::DocumentType:
            return "Doctype";
        default:
            return "tag";
    }
}

// Reads one node. Each construct has its function, called once the syntax that opens it has
// been matched and given the first unit after that syntax; it returns where the node stopped.
// The constructs inside a DOCTYPE are read by the same functions and share the scan state
// below with each other and with the DOCTYPE, as one node.
class NodeScanner {
public:
    NodeScanner(std::u16string_view document, int32_t start, NodeToken& token)
        : m_s(document.data()),
          m_n(static_cast<int32_t>(document.size())),
          m_start(start),
          m_token(token) {}

    void Read();

private:
    enum class Stop {
        Closed,    // at the unit that closes the node
        BeforeLt,  // at the unit before a '<' that begins the next node
        OutOfText,
    };
    struct Result {
        Stop how;
        int32_t at;
    };
    static constexpr Result kOutOfText{Stop::OutOfText, -1};

    Result Blanks(int32_t i);
    Result Text(int32_t i);
    Result Markup(int32_t i);
    Result Bang(int32_t i);
    Result Comment(int32_t i);
    Result CData(int32_t i);
    Result Doctype(int32_t i);
    Result Declaration(int32_t i);
    Result Instruction(int32_t i);
    Result EndTag(int32_t i);
    Result StartTag(int32_t i);
    Result BadTag(int32_t i, const char* what);

    // The tag name from `i` up to a blank, '/' or '>' (m_n when the text ends first); the
    // name becomes the node's.
    int32_t Name(int32_t i);
    // Up to the first '>' that ends `close` ("-->", "]]>", "?>", ">").
    Result UpTo(int32_t i, std::u16string_view close) const;
    Result NameThenUpTo(int32_t i, std::u16string_view close);
    bool Closes(int32_t i, std::u16string_view close) const;
    // The attributes of a start tag (`element`) or of a bad tag, up to the '>' outside quotes.
    Result TagBody(int32_t i, bool element);
    void Shift(char16_t unit) {
        m_prev2 = m_prev1;
        m_prev1 = unit;
    }
    void ShiftRun(int32_t from, int32_t to) {  // the units [from, to), to > from
        m_prev2 = to - from >= 2 ? m_s[to - 2] : m_prev1;
        m_prev1 = m_s[to - 1];
    }

    const char16_t* m_s;
    const int32_t m_n;
    const int32_t m_start;
    NodeToken& m_token;
    bool m_inDoctype = false;
    char16_t m_quote = 0;  // the quote a value or a declaration is inside, or 0
    bool m_afterEquals = false;
    // The tag scanner's look-behind: the last two units of the tag scanned so far (prev1 the
    // newest), quoted values included; both 0 right after the tag name. A second '=' in a row
    // leaves the after-'=' mode alone, and the closing '>' ends an empty element only when prev1
    // is '/' and prev2 is 0, a blank or a quote.
    char16_t m_prev1 = 0;
    char16_t m_prev2 = 0;
};

void NodeScanner::Read() {
    m_token = NodeToken{};
    m_token.start = m_start;
    if (m_start >= m_n) {
        m_token.kind = XmlNodeKind::EndOfDocument;
        return;
    }
    Result result = kOutOfText;
    const char16_t first = m_s[m_start];
    if (first == '<') {
        result = Markup(m_start + 1);
    } else if (Is(first, xmlchar::kSpace)) {
        m_token.kind = XmlNodeKind::Whitespace;
        result = Blanks(m_start + 1);
    } else {
        m_token.kind = XmlNodeKind::Text;
        result = Text(m_start + 1);
    }
    int32_t end = result.at;
    if (result.how == Stop::OutOfText) {
        end = m_n - 1;
        if (m_token.kind != XmlNodeKind::Text && m_token.kind != XmlNodeKind::Whitespace) {
            m_token.errorWhat = m_inDoctype ? "Doctype" : UnterminatedName(m_token.kind);
            m_token.unterminated = true;
            m_token.kind = XmlNodeKind::Error;
        }
    }
    m_token.length = end - m_start + 1;
}

// After a blank: more blanks up to a '<', or text from the first unit that is neither.
NodeScanner::Result NodeScanner::Blanks(int32_t i) {
    while (i < m_n && Is(m_s[i], xmlchar::kSpace))
        ++i;
    if (i >= m_n)
        return kOutOfText;
    if (m_s[i] == '<')
        return {Stop::BeforeLt, i - 1};
    m_token.kind = XmlNodeKind::Text;
    return Text(i + 1);
}

// After a unit of text: up to the next '<' (not included) or '>' (included).
NodeScanner::Result NodeScanner::Text(int32_t i) {
    for (; i < m_n; ++i) {
        if (m_s[i] == '<')
            return {Stop::BeforeLt, i - 1};
        if (m_s[i] == '>')
            return {Stop::Closed, i};
    }
    return kOutOfText;
}

// After '<'.
NodeScanner::Result NodeScanner::Markup(int32_t i) {
    if (i >= m_n)
        return kOutOfText;
    const char16_t c = m_s[i];
    if (c == '!')
        return Bang(i + 1);
    if (c == '/') {
        m_token.kind = XmlNodeKind::EndTag;
        return EndTag(i + 1);
    }
    if (c == '?') {
        m_token.kind = XmlNodeKind::ProcessingInstruction;
        return Instruction(i + 1);
    }
    if (Is(c, xmlchar::kTagNameStart)) {
        m_token.kind = XmlNodeKind::Element;
        return StartTag(i);
    }
    return BadTag(i + 1, "tag name character");
}

// After "<!": a comment, a CDATA section, a DOCTYPE (neither of the last two inside a DOCTYPE)
// or a declaration.
NodeScanner::Result NodeScanner::Bang(int32_t i) {
    if (i >= m_n)
        return kOutOfText;
    const char16_t c = m_s[i];
    if (c == '-') {
        if (i + 1 >= m_n)
            return kOutOfText;
        if (m_s[i + 1] != '-')
            return BadTag(i + 2, "comment tag");
        m_token.kind = XmlNodeKind::Comment;
        return Comment(i + 2);
    }
    if (!m_inDoctype && c == '[') {
        if (i + 1 >= m_n)
            return kOutOfText;
        if (m_s[i + 1] != 'C')
            return BadTag(i + 2, "tag");
        m_token.kind = XmlNodeKind::CData;
        return CData(i + 2);
    }
    if (!m_inDoctype && c == 'D')
        return Doctype(i + 1);
    if (c == 'E' || c == 'A' || c == 'N') {
        m_token.kind = XmlNodeKind::DocumentType;
        return Declaration(i + 1);
    }
    return BadTag(i + 1, "! tag");
}

// After "<!--".
NodeScanner::Result NodeScanner::Comment(int32_t i) {
    return UpTo(i, u"-->");
}

// After "<![C".
NodeScanner::Result NodeScanner::CData(int32_t i) {
    return UpTo(i, u"]]>");
}

// After "<!D": up to the '>' outside the declarations, comments, instructions and tags it
// holds; a bad tag inside ends the node before its next '<'.
NodeScanner::Result NodeScanner::Doctype(int32_t i) {
    m_inDoctype = true;
    for (; i < m_n; ++i) {
        if (m_s[i] == '>') {
            m_token.kind = XmlNodeKind::DocumentType;
            return {Stop::Closed, i};
        }
        if (m_s[i] != '<')
            continue;
        const Result inner = Markup(i + 1);
        if (inner.how != Stop::Closed)
            return inner;
        m_afterEquals = false;
        i = inner.at;
    }
    return kOutOfText;
}

// After "<!E", "<!A" or "<!N": up to the '>' outside quotes.
NodeScanner::Result NodeScanner::Declaration(int32_t i) {
    for (; i < m_n; ++i) {
        const char16_t c = m_s[i];
        if (c == '>' && m_quote == 0)
            return {Stop::Closed, i};
        if ((c == '"' || c == '\'') && (m_quote == 0 || m_quote == c))
            m_quote = m_quote == 0 ? c : 0;
    }
    return kOutOfText;
}

// After "<?": the target's name, then up to "?>".
NodeScanner::Result NodeScanner::Instruction(int32_t i) {
    return NameThenUpTo(i, u"?>");
}

// After "</": the name, then up to '>'.
NodeScanner::Result NodeScanner::EndTag(int32_t i) {
    return NameThenUpTo(i, u">");
}

// At the first unit of a start tag's name: the name, then the attributes.
NodeScanner::Result NodeScanner::StartTag(int32_t i) {
    const int32_t nameEnd = Name(i);
    return nameEnd >= m_n ? kOutOfText : TagBody(nameEnd, true);
}

// After the unit that made a tag bad: up to its '>' outside quotes, or before the next '<'.
NodeScanner::Result NodeScanner::BadTag(int32_t i, const char* what) {
    m_token.kind = XmlNodeKind::Error;
    m_token.errorWhat = what;
    return TagBody(i, false);
}

int32_t NodeScanner::Name(int32_t i) {
    int32_t end = i;
    while (end < m_n && !Is(m_s[end], xmlchar::kTagNameEnd))
        ++end;
    if (end >= m_n)
        return m_n;
    m_token.nameStart = i;
    m_token.nameLength = end - i;
    m_prev1 = m_prev2 = 0;
    return end;
}

bool NodeScanner::Closes(int32_t i, std::u16string_view close) const {
    const auto length = static_cast<int32_t>(close.size());
    // The units before '>' count only beyond the node's own first units.
    return length == 1 || (i - m_start > length &&
                           std::equal(close.begin(), close.end() - 1, m_s + i - (length - 1)));
}

NodeScanner::Result NodeScanner::NameThenUpTo(int32_t i, std::u16string_view close) {
    const int32_t nameEnd = Name(i);
    return nameEnd >= m_n ? kOutOfText : UpTo(nameEnd, close);
}

NodeScanner::Result NodeScanner::UpTo(int32_t i, std::u16string_view close) const {
    for (; i < m_n; ++i) {
        if (m_s[i] == '>' && Closes(i, close))
            return {Stop::Closed, i};
    }
    return kOutOfText;
}

NodeScanner::Result NodeScanner::TagBody(int32_t i, bool element) {
    for (; i < m_n; ++i) {
        const char16_t c = m_s[i];
        if (!element && c == '<')
            return {Stop::BeforeLt, i - 1};
        if (c == '>' && m_quote == 0) {
            if (element && m_prev1 == '/' &&
                (m_prev2 == 0 || Is(m_prev2, xmlchar::kSpace) || m_prev2 == '\'' ||
                 m_prev2 == '"')) {
                m_token.emptyElement = true;
            }
            return {Stop::Closed, i};
        }
        if (element && m_quote == 0 && Is(c, xmlchar::kTagPlain)) {
            // A run of plain units only switches the after-'=' mode off.
            int32_t j = i + 1;
            while (j < m_n && Is(m_s[j], xmlchar::kTagPlain))
                ++j;
            m_afterEquals = false;
            ShiftRun(i, j);
            i = j - 1;
            continue;
        }
        if (element && m_quote != 0) {
            // Inside a quoted value only the closing quote matters.
            int32_t j = i;
            while (j < m_n && m_s[j] != m_quote)
                ++j;
            if (j > i) {
                ShiftRun(i, j);
                i = j - 1;
                continue;
            }
        }
        if (m_quote != 0) {
            if (c == m_quote)
                m_quote = 0;
        } else if ((c == '"' || c == '\'') && m_afterEquals) {
            m_quote = c;
            m_afterEquals = false;
        } else if (c == '=') {
            if (m_prev1 != '=')
                m_afterEquals = !m_afterEquals;
        } else if (!Is(c, xmlchar::kSpace)) {
            m_afterEquals = false;
        }
        Shift(c);
    }
    return kOutOfText;
}

}  // namespace

void ReadXmlNode(std::u16string_view document, int32_t pos, NodeToken& token) {
    NodeScanner(document, pos, token).Read();
}
