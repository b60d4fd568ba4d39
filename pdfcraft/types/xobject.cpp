#include "pdfcraft/types/xobject.h"

#include "pdfcraft/types/internal/fields.h"

namespace pdfcraft::types {

namespace {

using internal::As;
using internal::When;
using Img = Image;
using Frm = Form;

constexpr std::string_view kXObjectMissingType = "XObject missing Type";
constexpr std::string_view kXObjectTypeInvalid = "XObject field Type invalid";
constexpr std::string_view kXObjectTypeMismatch = "unexpected value in XObject field Type";

// An entry of the image looked up through the resolver; of another kind it fails with invalid.
template <auto M>
constexpr internal::Field<Img> Resolved(std::string_view key, std::string_view invalid, As as = As::Plain) {
    return {.key = key, .member = M, .as = as, .resolve = true, .invalid = invalid};
}

constexpr internal::Field<Img> kImageFields[] = {
    {.key = "Type",
     .as = As::Constant,
     .written = When::Always,
     .resolve = true,
     .missing = kXObjectMissingType,
     .invalid = kXObjectTypeInvalid,
     .values = "XObject",
     .mismatch = kXObjectTypeMismatch},
    {.key = "Subtype",
     .as = As::Constant,
     .written = When::Always,
     .resolve = true,
     .missing = "XObject field Subtype missing",
     .invalid = "XObject field SubType invalid",
     .values = "Image"},
    {.key = "", .member = &Img::Dictionary},
    {.key = "", .member = &Img::Stream, .read = false},
    {.key = "Width",
     .member = &Img::Width,
     .written = When::Always,
     .resolve = true,
     .missing = "XObject field Width missing",
     .invalid = "XObject field Width invalid"},
    {.key = "Height",
     .member = &Img::Height,
     .written = When::Always,
     .resolve = true,
     .missing = "XObject field Height missing",
     .invalid = "XObject field Height invalid"},
    {.key = "ColorSpace", .member = &Img::ColorSpace},
    Resolved<&Img::BitsPerComponent>("BitsPerComponent", "XObject field BitsPerComponent invalid"),
    Resolved<&Img::Intent>("Intent", "XObject field Intent invalid", As::Name),
    Resolved<&Img::ImageMask>("ImageMask", "XObject field ImageMask invalid"),
    {.key = "Mask", .member = &Img::Mask},
    {.key = "SMask", .member = &Img::SMask},
    Resolved<&Img::Decode>("Decode", "XObject field Decode invalid"),
    Resolved<&Img::Interpolate>("Interpolate", "XObject field Interpolate invalid"),
    Resolved<&Img::Alternates>("Alternates", "XObject field Alternates invalid"),
    Resolved<&Img::Name>("Name", "XObject field Name invalid", As::Name),
    Resolved<&Img::StructParent>("StructParent", "XObject field StructParent invalid"),
    Resolved<&Img::ID>("ID", "XObject field ID invalid", As::String),
    {.key = "OPI", .member = &Img::OPI},
    {.key = "Metadata", .member = &Img::Metadata},
};

constexpr internal::Field<Frm> kFormFields[] = {
    {.key = "Type", .as = As::Constant, .written = When::Always, .values = "XObject"},
    {.key = "Subtype", .as = As::Constant, .written = When::Always, .values = "Form"},
    {.key = "", .member = &Frm::Dictionary},
    {.key = "", .member = &Frm::Stream},
    {.key = "FormType", .member = &Frm::FormType},
    {.key = "Name", .member = &Frm::Name, .as = As::Name},
    {.key = "LastModified", .member = &Frm::LastModified},
    {.key = "BBox", .member = &Frm::BBox, .written = When::Always},
    {.key = "Matrix", .member = &Frm::Matrix},
    {.key = "Resources", .member = &Frm::Resources},
    {.key = "Group", .member = &Frm::Group},
    {.key = "Metadata", .member = &Frm::Metadata},
    {.key = "PieceInfo", .member = &Frm::PieceInfo},
    {.key = "StructParent", .member = &Frm::StructParent},
    {.key = "StructParents", .member = &Frm::StructParents},
    {.key = "OPI", .member = &Frm::OPI},
};

}  // namespace

Error Image::Read(const types::Dictionary& d, const Resolver& resolver) {
    return internal::ReadFields<Img>(*this, kImageFields, d, &resolver);
}
void Image::AppendRawBytes(std::string& out) const { internal::AppendFields<Img>(*this, kImageFields, out); }
bool Image::Equal(const Object& other) const { return internal::EqualFields<Img>(*this, kImageFields, other); }
Object Image::Copy(const ReferenceMap& map) const { return internal::CopyFields<Img>(*this, kImageFields, map); }

void Form::AppendRawBytes(std::string& out) const { internal::AppendFields<Frm>(*this, kFormFields, out); }
bool Form::Equal(const Object& other) const { return internal::EqualFields<Frm>(*this, kFormFields, other); }
Object Form::Copy(const ReferenceMap& map) const { return internal::CopyFields<Frm>(*this, kFormFields, map); }

}  // namespace pdfcraft::types
