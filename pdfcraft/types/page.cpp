#include "pdfcraft/types/page.h"

#include "pdfcraft/types/internal/fields.h"

namespace pdfcraft::types {

namespace {

using internal::As;
using internal::When;
using Pg = Page;
using Res = ResourceDictionary;
using PageField = internal::Field<Page>;

// An entry of the page taken as found.
template <auto M>
constexpr PageField Found(std::string_view key) {
    return {.key = key, .member = M};
}
// An entry of the page taken through the resolver; of another kind it fails with invalid.
template <auto M>
constexpr PageField Resolved(std::string_view key, std::string_view invalid, As as = As::Plain) {
    return {.key = key, .member = M, .as = as, .resolve = true, .invalid = invalid};
}

constexpr PageField kPageFields[] = {
    {.key = "Type",
     .as = As::Constant,
     .written = When::Always,
     .missing = "page missing Type",
     .invalid = "page field Type invalid",
     .values = "Page",
     .mismatch = "unexpected value in page field Type"},
    {.key = "Parent",
     .member = &Pg::Parent,
     .written = When::Always,
     .missing = "page field Parent missing",
     .invalid = "page field Parent invalid"},
    Found<&Pg::LastModified>("LastModified"),  // a date the parser did not recognise is ignored
    {.key = "Resources", .member = &Pg::Resources, .written = When::Always, .missing = "page field Resource missing"},
    {.key = "MediaBox",
     .member = &Pg::MediaBox,
     .written = When::Always,
     .resolve = true,
     .missing = "page field MediaBox missing",
     .invalid = "page field MediaBox invalid"},
    Resolved<&Pg::CropBox>("CropBox", "page field CropBox invalid", As::RectangleSlot),
    Resolved<&Pg::BleedBox>("BleedBox", "page field BleedBox invalid", As::RectangleSlot),
    Resolved<&Pg::TrimBox>("TrimBox", "page field TrimBox invalid", As::RectangleSlot),
    Resolved<&Pg::ArtBox>("ArtBox", "page field ArtBox invalid", As::RectangleSlot),
    Found<&Pg::BoxColorInfo>("BoxColorInfo"),
    Found<&Pg::Contents>("Contents"),
    Resolved<&Pg::Rotate>("Rotate", "page field Rotate invalid"),
    Found<&Pg::Group>("Group"),
    Found<&Pg::Thumb>("Thumb"),
    Resolved<&Pg::B>("B", "page field B invalid"),
    Resolved<&Pg::Dur>("Dur", "page field Dur invalid"),
    Found<&Pg::Trans>("Trans"),
    Found<&Pg::Annots>("Annots"),
    Found<&Pg::AA>("AA"),
    Found<&Pg::Metadata>("Metadata"),
    Found<&Pg::PieceInfo>("PieceInfo"),
    Resolved<&Pg::StructParents>("StructParents", "page field StructParents invalid"),
    Resolved<&Pg::ID>("ID", "page field ID invalid", As::String),
    Resolved<&Pg::PZ>("PZ", "page field PZ invalid"),
    Found<&Pg::SeparationInfo>("SeparationInfo"),
};

constexpr internal::Field<ResourceDictionary> kResourceFields[] = {
    {.key = "ExtGState", .member = &Res::ExtGState}, {.key = "ColorSpace", .member = &Res::ColorSpace},
    {.key = "Pattern", .member = &Res::Pattern},     {.key = "Shading", .member = &Res::Shading},
    {.key = "XObject", .member = &Res::XObject},     {.key = "Font", .member = &Res::Font},
    {.key = "ProcSet", .member = &Res::ProcSet},     {.key = "Properties", .member = &Res::Properties},
};

}  // namespace

Error Page::Read(const Dictionary& d, const Resolver& resolver) {
    return internal::ReadFields<Page>(*this, kPageFields, d, &resolver);
}
void Page::AppendRawBytes(std::string& out) const { internal::AppendFields<Page>(*this, kPageFields, out); }
bool Page::Equal(const Object& other) const { return internal::EqualFields<Page>(*this, kPageFields, other); }
Object Page::Copy(const ReferenceMap& map) const {
    Page c = internal::CopyFields<Page>(*this, kPageFields, map);
    c.Parent = {};  // the page gets a parent when it is placed in a page tree
    return c;
}

void ResourceDictionary::Read(const Dictionary& d) {
    (void)internal::ReadFields<ResourceDictionary>(*this, kResourceFields, d, nullptr);
}
void ResourceDictionary::AppendRawBytes(std::string& out) const {
    internal::AppendFields<ResourceDictionary>(*this, kResourceFields, out);
}
bool ResourceDictionary::Equal(const Object& other) const {
    return internal::EqualFields<ResourceDictionary>(*this, kResourceFields, other);
}
Object ResourceDictionary::Copy(const ReferenceMap& map) const {
    return internal::CopyFields<ResourceDictionary>(*this, kResourceFields, map);
}

}  // namespace pdfcraft::types
