// page: the typed dictionaries of one page: the page object, its resources, and the name types of
// procedure sets and colour-space families that fill some of their entries.
//
// They follow the conventions of the typed dictionaries (see catalog.h). Read of a page resolves the
// entries that may be indirect (MediaBox, the boxes, Rotate, B, Dur, StructParents, ID, PZ) and takes
// the others as found; Copy of a page leaves its Parent unset, for the page tree it is put in.
//
//   ResourceDictionary res;
//   res.ProcSet = Array{ProcedureSet(kProcSetPDF), ProcedureSet(kProcSetText)};
//   Page page;
//   page.Parent = {2, 0};
//   page.MediaBox = Rectangle{0, 0, 595.28, 841.89};
//   page.Resources = res;
//   page.Contents = Reference{5, 0};
//   Object(page).ToRawBytes();
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pdfcraft/types/object.h"

namespace pdfcraft::types {

// A name of a type of its own: written as a Name, Equal only to the same type with the same text.
template <class Tag>
struct TypedName final : Record {
    types::Name Value;

    TypedName() = default;
    explicit TypedName(std::string_view text) : Value(text) {}

    void AppendRawBytes(std::string& out) const override { AppendName(out, Value.Text()); }
    bool Equal(const Object& other) const override {
        const auto* o = other.Get<TypedName>();
        return o != nullptr && o->Value == Value;
    }
    Object Copy(const ReferenceMap&) const override { return *this; }
};

namespace internal {
struct ProcedureSetTag;
struct ColorSpaceFamilyTag;
}  // namespace internal

// A procedure-set name of a page's ProcSet array.
using ProcedureSet = TypedName<internal::ProcedureSetTag>;
inline constexpr std::string_view kProcSetPDF = "PDF";
inline constexpr std::string_view kProcSetText = "Text";
inline constexpr std::string_view kProcSetImageB = "ImageB";
inline constexpr std::string_view kProcSetImageC = "ImageC";
inline constexpr std::string_view kProcSetImageI = "ImageI";

// A colour-space family name.
using ColorSpaceFamily = TypedName<internal::ColorSpaceFamilyTag>;
inline constexpr std::string_view kDeviceGray = "DeviceGray";
inline constexpr std::string_view kDeviceRGB = "DeviceRGB";
inline constexpr std::string_view kDeviceCMYK = "DeviceCMYK";

// A page object.
struct Page final : Record {
    Reference Parent;  // written also when unset
    Date LastModified;
    Object Resources;  // written also when empty, as an empty dictionary
    Rectangle MediaBox;
    Object CropBox;  // a Rectangle
    Object BleedBox;
    Object TrimBox;
    Object ArtBox;
    Object BoxColorInfo;
    Object Contents;
    std::int64_t Rotate = 0;
    Object Group;
    Object Thumb;
    std::optional<Array> B;  // written when present, also empty
    double Dur = 0;
    Object Trans;
    Object Annots;
    Object AA;
    Object Metadata;
    Object PieceInfo;
    std::int64_t StructParents = 0;
    std::string ID;
    double PZ = 0;
    Object SeparationInfo;

    // Fills the page from a parsed page dictionary into which the inherited entries were merged.
    Error Read(const Dictionary& d, const Resolver& resolver);

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    // Returns a copy with its Parent unset.
    Object Copy(const ReferenceMap& map) const override;
};

// The resources of a page or form; every entry is a slot, and there is no Type.
struct ResourceDictionary final : Record {
    Object ExtGState;
    Object ColorSpace;
    Object Pattern;
    Object Shading;
    Object XObject;
    Object Font;
    Object ProcSet;
    Object Properties;

    // Takes every entry present as found; never fails.
    void Read(const Dictionary& d);

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

}  // namespace pdfcraft::types
