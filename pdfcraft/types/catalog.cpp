#include "pdfcraft/types/catalog.h"

#include "pdfcraft/types/internal/fields.h"

namespace pdfcraft::types {

namespace {

using internal::As;
using internal::When;
using CatalogField = internal::Field<DocumentCatalog>;
using NodeField = internal::Field<PageTreeNode>;
using Cat = DocumentCatalog;

constexpr std::string_view kWrongKind = "unexpected value type in catalog field ";

// An optional catalog entry; those with a named kind fail with kWrongKind and the key.
template <auto M>
constexpr CatalogField Entry(std::string_view key, std::string_view invalid = {}, As as = As::Plain) {
    return {.key = key, .member = M, .as = as, .invalid = invalid};
}

constexpr CatalogField kCatalogFields[] = {
    {.key = "Type",
     .as = As::Constant,
     .written = When::Always,
     .missing = "catalog missing Type",
     .invalid = "catalog field Type invalid",
     .values = "Catalog",
     .mismatch = "unexpected value in catalog field Type"},
    {.key = "Pages",
     .member = &Cat::Pages,
     .written = When::Always,
     .missing = "catalog field Pages missing",
     .invalid = "catalog field Pages invalid"},
    Entry<&Cat::Version>("Version", "unexpected value type in catalog field Version", As::Name),
    Entry<&Cat::PageLabels>("PageLabels"),
    Entry<&Cat::Names>("Names"),
    Entry<&Cat::Dests>("Dests", "unexpected value type in catalog field Dests"),
    Entry<&Cat::ViewerPreferences>("ViewerPreferences"),
    Entry<&Cat::PageLayout>("PageLayout", "unexpected value type in catalog field PageLayout", As::Name),
    Entry<&Cat::PageMode>("PageMode", "unexpected value type in catalog field PageMode", As::Name),
    Entry<&Cat::Outlines>("Outlines", "unexpected value type in catalog field Outlines"),
    Entry<&Cat::Threads>("Threads", "unexpected value type in catalog field Threads"),
    Entry<&Cat::OpenAction>("OpenAction"),
    Entry<&Cat::AdditionalActions>("AA"),
    Entry<&Cat::URI>("URI"),
    Entry<&Cat::AcroForm>("AcroForm"),
    Entry<&Cat::Metadata>("Metadata", "unexpected value type in catalog field Metadata"),
    Entry<&Cat::StructTreeRoot>("StructTreeRoot"),
    Entry<&Cat::MarkInfo>("MarkInfo"),
    Entry<&Cat::Lang>("Lang", "unexpected value type in catalog field Lang", As::String),
    Entry<&Cat::SpiderInfo>("SpiderInfo"),
    Entry<&Cat::OutputIntents>("OutputIntents"),
    {.key = "AF", .member = &Cat::AF, .read = false},
};

constexpr NodeField kNodeFields[] = {
    {.key = "Type",
     .as = As::Constant,
     .written = When::Always,
     .missing = "pages missing Type",
     .invalid = "pages field Type invalid",
     .values = "Pages",
     .mismatch = "unexpected value in pages field Type"},
    {.key = "Parent", .member = &PageTreeNode::Parent, .read = false},
    {.key = "Kids",
     .member = &PageTreeNode::Kids,
     .written = When::Always,
     .missing = "pages field Kids missing",
     .invalid = "pages field Kids invalid"},
    {.key = "Count",
     .member = &PageTreeNode::Count,
     .written = When::Always,
     .missing = "pages field Count missing",
     .invalid = "pages field Count invalid"},
};

}  // namespace

Error DocumentCatalog::Read(const Dictionary& d) {
    return internal::ReadFields<DocumentCatalog>(*this, kCatalogFields, d, nullptr);
}
void DocumentCatalog::AppendRawBytes(std::string& out) const {
    internal::AppendFields<DocumentCatalog>(*this, kCatalogFields, out);
}
bool DocumentCatalog::Equal(const Object& other) const {
    return internal::EqualFields<DocumentCatalog>(*this, kCatalogFields, other);
}
Object DocumentCatalog::Copy(const ReferenceMap& map) const {
    return internal::CopyFields<DocumentCatalog>(*this, kCatalogFields, map);
}

Error PageTreeNode::Read(const Dictionary& d) {
    return internal::ReadFields<PageTreeNode>(*this, kNodeFields, d, nullptr);
}
void PageTreeNode::AppendRawBytes(std::string& out) const {
    Dictionary d = internal::FieldsDictionary<PageTreeNode>(*this, kNodeFields);
    d.Set("Count", Int{static_cast<std::int64_t>(Kids.size())});  // the tree's own count, whatever was read
    Object(std::move(d)).AppendRawBytes(out);
}
bool PageTreeNode::Equal(const Object& other) const {
    return internal::EqualFields<PageTreeNode>(*this, kNodeFields, other);
}
Object PageTreeNode::Copy(const ReferenceMap& map) const {
    return internal::CopyFields<PageTreeNode>(*this, kNodeFields, map);
}

}  // namespace pdfcraft::types
