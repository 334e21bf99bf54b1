// Feeds arbitrary bytes to the XML reader as a file's content and walks whatever it recorded,
// reading names, attributes and text on every element it reaches.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/xml/XmlReader.h"

namespace {

void ReadChild(const XmlReader& reader, std::u16string_view name) {
    reader.GetChildAttribute(name);
    reader.GetChildAttribute(u"name");
    reader.GetChildText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    XmlReader reader;
    reader.LoadBytes(bytes);
    reader.GetStatusText();

    // A name taken from the input, so searches by name meet real element names.
    std::u16string name;
    for (size_t i = 0; i < size && i < 12; ++i) {
        name.push_back(static_cast<char16_t>(data[i]));
    }

    // Every top-level element, then down through the tree along each level's last child.
    while (reader.FindElement()) {
    }
    XmlReader walker;
    walker.LoadBytes(bytes);
    walker.FindElement();
    for (int depth = 0; depth < 10000; ++depth) {
        bool any = false;
        while (walker.FindChildElement()) {
            any = true;
            ReadChild(walker, name);
        }
        if (!any || !walker.EnterElement()) {
            break;
        }
    }

    XmlReader byName;
    byName.LoadBytes(bytes);
    byName.FindChildElement(name);
    ReadChild(byName, name);
    byName.EnterElement();
    byName.FindChildElement(name);
    ReadChild(byName, name);

    std::u16string text(size, u'\0');
    for (size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char16_t>(data[i]);
    }
    XmlReader::DecodeEntities(text);
    return 0;
}
