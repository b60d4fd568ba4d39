// catalog: the two records at the top of every document, the catalog and a node of the page tree.
//
// Like every typed dictionary of this package they are Objects: ToRawBytes writes the Type entry, the
// entries always written and every other entry whose field is set; Read fills the record from a
// parsed dictionary, taking entries as found (a reference stays a Reference); Copy passes every
// reference through the mapping function; Equal compares field by field with a record of its kind.
//
//   DocumentCatalog catalog;
//   catalog.Pages = {2, 0};
//   catalog.Metadata = {7, 0};
//   Object(catalog).ToRawBytes();   // "<<\n/Type /Catalog\n/Pages 2 0 R\n/Metadata 7 0 R\n>>\n"
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pdfcraft/types/object.h"

namespace pdfcraft::types {

// The document catalog, the root object named by the trailer.
struct DocumentCatalog final : Record {
    std::string Version;  // a name
    Reference Pages;      // written also when unset
    Object PageLabels;
    Object Names;
    Reference Dests;
    Object ViewerPreferences;
    std::string PageLayout;  // a name
    std::string PageMode;    // a name
    Reference Outlines;
    std::optional<Array> Threads;  // written when present, also empty
    Object OpenAction;
    Object AdditionalActions;  // key AA
    Object URI;
    Object AcroForm;
    Reference Metadata;
    Object StructTreeRoot;
    Object MarkInfo;
    std::string Lang;
    Object SpiderInfo;
    Object OutputIntents;
    Array AF;  // written when not empty; not read

    // Fills the catalog from a parsed dictionary; fails with a text naming the key.
    Error Read(const Dictionary& d);

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

// A node of the page tree (a dictionary of type Pages).
struct PageTreeNode final : Record {
    Reference Parent;
    std::vector<Reference> Kids;
    std::int64_t Count = 0;  // as read; the count written is the number of kids

    // Fills the node from a parsed dictionary; Parent is not read.
    Error Read(const Dictionary& d);

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

}  // namespace pdfcraft::types
