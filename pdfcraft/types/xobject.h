// xobject: the two kinds of external object, an image and a form, as typed stream records.
//
// Each holds its stream entries (Dictionary), the stored bytes (Stream, after the filters, shared by
// copies) and one field per entry of its own, following the conventions of the typed dictionaries
// (see catalog.h). The Length written is the one in Dictionary; the bytes are not measured.
//
//   Image img;
//   img.Dictionary = encoded.Dictionary;   // Length and Filter of NewStream
//   img.Stream = std::make_shared<const std::string>(std::move(encoded.Bytes));
//   img.Width = 640, img.Height = 480, img.BitsPerComponent = 8;
//   img.ColorSpace = ColorSpaceFamily(kDeviceRGB);
//   img.SMask = Reference{9, 0};
#pragma once

#include <memory>
#include <string>

#include "pdfcraft/types/object.h"
#include "pdfcraft/types/stream.h"

namespace pdfcraft::types {

// An image XObject.
struct Image final : Record {
    StreamDictionary Dictionary;
    std::shared_ptr<const std::string> Stream;
    std::int64_t Width = 0;   // written also when 0
    std::int64_t Height = 0;  // written also when 0
    Object ColorSpace;
    std::int64_t BitsPerComponent = 0;
    std::string Intent;  // a name
    bool ImageMask = false;
    Object Mask;
    Object SMask;
    Array Decode;
    bool Interpolate = false;
    Array Alternates;
    std::string Name;  // a name
    std::int64_t StructParent = 0;
    std::string ID;
    Object OPI;
    Object Metadata;

    // Fills every field but Stream from a parsed stream dictionary, entries resolved except
    // ColorSpace, Mask, SMask, OPI and Metadata; the caller puts in the bytes.
    Error Read(const types::Dictionary& d, const Resolver& resolver);

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

// A form XObject; its BBox is written always.
struct Form final : Record {
    StreamDictionary Dictionary;
    std::shared_ptr<const std::string> Stream;
    std::int64_t FormType = 0;
    std::string Name;  // a name
    Date LastModified;
    Rectangle BBox;
    Array Matrix;
    Object Resources;
    Object Group;
    Object Metadata;
    Object PieceInfo;
    std::int64_t StructParent = 0;
    std::int64_t StructParents = 0;
    Object OPI;

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

}  // namespace pdfcraft::types
