#include "eventmodel/record/xml.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include "eventmodel/record/fields.h"

namespace eventmodel::record {

bool XMLCodec<bool>::Read(std::string_view text, bool& v, std::string& error) {
    text = internal::TrimXMLSpace(text);
    if (text.empty() || text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
        text == "False") {
        v = false;
        return true;
    }
    if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") {
        v = true;
        return true;
    }
    error = fmt::format("\"{}\" is not a boolean", text);
    return false;
}

bool XMLCodec<decimal::Decimal>::Read(std::string_view text, decimal::Decimal& v, std::string& error) {
    if (auto r = v.UnmarshalXML(text); !r) {
        error = fmt::format("\"{}\": {}", text, r.error().Message());
        return false;
    }
    return true;
}

namespace {

// Finds the field of an element name among the record's fields, then those of its embedded records;
// target becomes the record (or embedded record) that holds it.
const Field* FindXML(const Table& table, void* record, std::string_view name, const Table*& owner, void*& target) {
    for (const Field& f : table.fields) {
        if (f.embedded == nullptr && !f.xml.empty() && f.xml == name) {
            owner = &table;
            target = record;
            return &f;
        }
    }
    for (const Field& f : table.fields) {
        if (f.embedded == nullptr) continue;
        if (const Field* found = FindXML(f.embedded(), f.base(record), name, owner, target)) return found;
    }
    return nullptr;
}

// Returns the character data directly inside the element (text and CDATA, child elements left out).
std::string CharData(const pugi::xml_node& node) {
    std::string text;
    for (const pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    }
    return text;
}

bool ReadElement(const pugi::xml_node& node, const Table& table, void* record, std::string& error) {
    for (const pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        const Table* owner = nullptr;
        void* target = nullptr;
        const Field* f = FindXML(table, record, child.name(), owner, target);
        if (f == nullptr) continue;
        if (f->xmlTable != nullptr) {
            if (!ReadElement(child, f->xmlTable(), f->xmlRecord(target), error)) return false;
        } else if (f->xmlText != nullptr) {
            std::string message;
            if (!f->xmlText(CharData(child), target, message)) {
                error = fmt::format("xml: {}.{}: {}", owner->name, f->xml, message);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

Result<void> ReadXMLObject(std::string_view xml, const Table& table, void* record) {
    pugi::xml_document doc;
    // Blank-only texts are kept: a text field holding blanks reads as those blanks.
    const pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!parsed) {
        return std::unexpected(lib::log::errors::New(
            fmt::format("xml: {}: {} at offset {}", table.name, parsed.description(), parsed.offset)));
    }
    std::string error;
    if (!ReadElement(doc.document_element(), table, record, error)) {
        return std::unexpected(lib::log::errors::New(error));
    }
    return {};
}

}  // namespace eventmodel::record
