#include "pdfcraft/types/font.h"

#include "pdfcraft/types/internal/fields.h"

namespace pdfcraft::types {

namespace {

using internal::As;
using internal::When;
using T0 = Type0Font;
using CID = CIDFont;
using Desc = FontDescriptor;
using Sys = CIDSystemInfoDictionary;

template <class R>
constexpr internal::Field<R> FontType() {
    return {.key = "Type",
            .as = As::Constant,
            .written = When::Always,
            .missing = "font missing Type",
            .invalid = "font field Type invalid",
            .values = "Font",
            .mismatch = "unexpected value in font field Type"};
}

constexpr internal::Field<T0> kType0Fields[] = {
    FontType<T0>(),
    {.key = "Subtype",
     .as = As::Constant,
     .written = When::Always,
     .missing = "font field Subtype missing",
     .invalid = "font field Subtype invalid",
     .values = "Type0"},
    {.key = "BaseFont",
     .member = &T0::BaseFont,
     .as = As::Name,
     .written = When::Always,
     .missing = "font field BaseFont missing",
     .invalid = "font field BaseFont invalid"},
    {.key = "Encoding", .member = &T0::Encoding, .written = When::Always, .missing = "font field Encoding missing"},
    {.key = "DescendantFonts",
     .member = &T0::DescendantFonts,
     .written = When::Always,
     .missing = "font field DescendantFonts missing"},
    {.key = "ToUnicode", .member = &T0::ToUnicode, .invalid = "font field ToUnicode invalid"},
};

constexpr internal::Field<CID> kCIDFontFields[] = {
    FontType<CID>(),
    {.key = "Subtype",
     .member = &CID::Subtype,
     .as = As::FontSubType,
     .written = When::Always,
     .missing = "font field Subtype missing",
     .invalid = "font field Subtype invalid",
     .values = "CIDFontType0 CIDFontType2"},
    {.key = "BaseFont",
     .member = &CID::BaseFont,
     .as = As::Name,
     .written = When::Always,
     .missing = "font field BaseFont missing",
     .invalid = "font field BaseFont invalid"},
    {.key = "CIDSystemInfo",
     .member = &CID::CIDSystemInfo,
     .written = When::Always,
     .missing = "font field CIDSystemInfo missing"},
    {.key = "FontDescriptor",
     .member = &CID::FontDescriptor,
     .written = When::Always,
     .missing = "font field FontDescriptor missing",
     .invalid = "font field FontDescriptor invalid"},
    {.key = "DW", .member = &CID::DW},
    {.key = "W", .member = &CID::W},
    {.key = "DW2", .member = &CID::DW2},
    {.key = "W2", .member = &CID::W2},
    {.key = "CIDToGIDMap", .member = &CID::CIDToGIDMap},
};

// A real of the descriptor; required ones are written also when 0 and fail when absent.
template <auto M>
constexpr internal::Field<Desc> Real(std::string_view key, std::string_view invalid, std::string_view missing = {}) {
    return {.key = key,
            .member = M,
            .written = missing.empty() ? When::Set : When::Always,
            .missing = missing,
            .invalid = invalid};
}

constexpr internal::Field<Desc> kDescriptorFields[] = {
    {.key = "Type",
     .as = As::Constant,
     .written = When::Always,
     .missing = "fontdescriptor missing Type",
     .invalid = "fontdescriptor field Type invalid",
     .values = "FontDescriptor",
     .mismatch = "unexpected value in fontdescriptor field Type"},
    {.key = "FontName",
     .member = &Desc::FontName,
     .as = As::Name,
     .written = When::Always,
     .missing = "fontdescriptor missing field FontName",
     .invalid = "fontdescriptor field FontName invalid"},
    {.key = "Flags",
     .member = &Desc::Flags,
     .written = When::Always,
     .missing = "fontdescriptor missing field Flags",
     .invalid = "fontdescriptor field Flags invalid"},
    {.key = "FontBBox",
     .member = &Desc::FontBBox,
     .written = When::Always,
     .missing = "font field FontBBox missing",
     .invalid = "font field FontBBox invalid"},
    Real<&Desc::ItalicAngle>("ItalicAngle", "fontdescriptor field ItalicAngle invalid",
                             "fontdescriptor missing field ItalicAngle"),
    Real<&Desc::Ascent>("Ascent", "fontdescriptor field Ascent invalid", "fontdescriptor missing field Ascent"),
    Real<&Desc::Descent>("Descent", "fontdescriptor field Descent invalid", "fontdescriptor missing field Descent"),
    Real<&Desc::Leading>("Leading", "fontdescriptor field Leading invalid"),
    Real<&Desc::CapHeight>("CapHeight", "fontdescriptor field CapHeight invalid",
                           "fontdescriptor missing field CapHeight"),
    Real<&Desc::XHeight>("XHeight", "fontdescriptor field XHeight invalid"),
    Real<&Desc::StemV>("StemV", "fontdescriptor field StemV invalid", "fontdescriptor missing field StemV"),
    Real<&Desc::StemH>("StemH", "fontdescriptor field StemH invalid"),
    Real<&Desc::AvgWidth>("AvgWidth", "fontdescriptor field AvgWidth invalid"),
    Real<&Desc::MaxWidth>("MaxWidth", "fontdescriptor field MaxWidth invalid"),
    Real<&Desc::MissingWidth>("MissingWidth", "fontdescriptor field MissingWidth invalid"),
    {.key = "FontFile", .member = &Desc::FontFile, .invalid = "fontdescriptor field FontFile invalid"},
    {.key = "FontFile2", .member = &Desc::FontFile2, .invalid = "fontdescriptor field FontFile2 invalid"},
    {.key = "FontFile3", .member = &Desc::FontFile3, .invalid = "fontdescriptor field FontFile3 invalid"},
    {.key = "CharSet", .member = &Desc::CharSet, .as = As::String, .invalid = "fontdescriptor field CharSet invalid"},
};

constexpr internal::Field<Sys> kSystemInfoFields[] = {
    {.key = "Registry", .member = &Sys::Registry, .as = As::String, .written = When::Always},
    {.key = "Ordering", .member = &Sys::Ordering, .as = As::String, .written = When::Always},
    {.key = "Supplement", .member = &Sys::Supplement, .written = When::Always},
};

}  // namespace

Error Type0Font::Read(const Dictionary& d) { return internal::ReadFields<T0>(*this, kType0Fields, d, nullptr); }
void Type0Font::AppendRawBytes(std::string& out) const { internal::AppendFields<T0>(*this, kType0Fields, out); }
bool Type0Font::Equal(const Object& other) const { return internal::EqualFields<T0>(*this, kType0Fields, other); }
Object Type0Font::Copy(const ReferenceMap& map) const { return internal::CopyFields<T0>(*this, kType0Fields, map); }

Error CIDFont::Read(const Dictionary& d) { return internal::ReadFields<CID>(*this, kCIDFontFields, d, nullptr); }
void CIDFont::AppendRawBytes(std::string& out) const { internal::AppendFields<CID>(*this, kCIDFontFields, out); }
bool CIDFont::Equal(const Object& other) const { return internal::EqualFields<CID>(*this, kCIDFontFields, other); }
Object CIDFont::Copy(const ReferenceMap& map) const { return internal::CopyFields<CID>(*this, kCIDFontFields, map); }

Error FontDescriptor::Read(const Dictionary& d) {
    return internal::ReadFields<Desc>(*this, kDescriptorFields, d, nullptr);
}
void FontDescriptor::AppendRawBytes(std::string& out) const {
    internal::AppendFields<Desc>(*this, kDescriptorFields, out);
}
bool FontDescriptor::Equal(const Object& other) const {
    return internal::EqualFields<Desc>(*this, kDescriptorFields, other);
}
Object FontDescriptor::Copy(const ReferenceMap& map) const {
    return internal::CopyFields<Desc>(*this, kDescriptorFields, map);
}

void CIDSystemInfoDictionary::AppendRawBytes(std::string& out) const {
    internal::AppendFields<Sys>(*this, kSystemInfoFields, out);
}
bool CIDSystemInfoDictionary::Equal(const Object& other) const {
    return internal::EqualFields<Sys>(*this, kSystemInfoFields, other);
}
Object CIDSystemInfoDictionary::Copy(const ReferenceMap& map) const {
    return internal::CopyFields<Sys>(*this, kSystemInfoFields, map);
}

}  // namespace pdfcraft::types
