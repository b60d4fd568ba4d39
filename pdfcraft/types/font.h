// font: the dictionaries of a composite font: the Type 0 font that pages name, its descendant CIDFont,
// the font descriptor and the character collection (CIDSystemInfo).
//
// They follow the conventions of the typed dictionaries (see catalog.h). Read takes no resolver:
// every entry is taken as found, and a reference stays a Reference.
//
//   CIDFont f;
//   f.Subtype = "CIDFontType2";
//   f.BaseFont = "DejaVuSans";
//   f.CIDSystemInfo = Reference{3, 0};
//   f.FontDescriptor = {4, 0};
//   f.DW = Int{750};
#pragma once

#include <string>

#include "pdfcraft/types/object.h"

namespace pdfcraft::types {

// A font dictionary of Subtype Type0.
struct Type0Font final : Record {
    std::string BaseFont;    // a name, written also when empty
    Object Encoding;         // written always
    Object DescendantFonts;  // written always
    Reference ToUnicode;

    // Fills the font from a parsed dictionary; fails with a text naming the key.
    Error Read(const Dictionary& d);

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

// A CIDFont dictionary (Subtype CIDFontType0 or CIDFontType2).
struct CIDFont final : Record {
    std::string Subtype;  // written as a FontSubType
    std::string BaseFont;
    Object CIDSystemInfo;      // written always: a CIDSystemInfoDictionary or a Reference to one
    Reference FontDescriptor;  // written also when unset
    Object DW;
    Object W;
    Object DW2;
    Object W2;
    Object CIDToGIDMap;

    Error Read(const Dictionary& d);

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

// A font descriptor; ItalicAngle, CapHeight and StemV are written also when 0.
struct FontDescriptor final : Record {
    std::string FontName;  // a name
    std::int64_t Flags = 0;
    Rectangle FontBBox;
    double ItalicAngle = 0;
    double Ascent = 0;
    double Descent = 0;
    double Leading = 0;
    double CapHeight = 0;
    double XHeight = 0;
    double StemV = 0;
    double StemH = 0;
    double AvgWidth = 0;
    double MaxWidth = 0;
    double MissingWidth = 0;
    Reference FontFile;
    Reference FontFile2;
    Reference FontFile3;
    std::string CharSet;

    // Fills the descriptor from a parsed dictionary; a real entry may also be an integer.
    Error Read(const Dictionary& d);

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

// The character collection of a CIDFont; all three entries written always, and there is no Type.
struct CIDSystemInfoDictionary final : Record {
    std::string Registry;
    std::string Ordering;
    std::int64_t Supplement = 0;

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

}  // namespace pdfcraft::types
