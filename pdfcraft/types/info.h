// info: the typed dictionaries that describe a document rather than its pages: the information
// dictionary, a metadata stream, and an attached file (its embedded file stream and the file
// specification that names it).
//
// They follow the conventions of the typed dictionaries (see catalog.h). A text entry (Title, Author,
// Subject, Keywords, Creator, Producer, Desc, UF) is held as UTF-8; one beyond ASCII is written as a
// UTF-16 text string (FE FF and UTF-16BE) so that readers show it, and Read turns such a string back
// into UTF-8. Bytes that are not UTF-8 (a parsed file's own encoding) are written as they are.
//
//   EmbeddedFile file;                                  // an attached XML file
//   auto s = NewStream(xml, {Filter(kFlateDecode)});
//   file.Dictionary = s->Dictionary;
//   file.Stream = std::make_shared<const std::string>(std::move(s->Bytes));
//   file.Subtype = "text/xml";                          // written /text#2Fxml
//   file.Params = Dictionary{{"Size", Int{1234}}};
#pragma once

#include <memory>
#include <string>

#include "pdfcraft/types/object.h"
#include "pdfcraft/types/stream.h"

namespace pdfcraft::types {

// The document information dictionary; every entry is optional and there is no Type.
struct InformationDictionary final : Record {
    std::string Title;
    std::string Author;
    std::string Subject;
    std::string Keywords;
    std::string Creator;
    std::string Producer;
    Date CreationDate;
    Date ModDate;
    std::string Trapped;  // a name

    // Fills the record from a parsed dictionary, entries resolved; fails with the first entry of
    // another kind ("information dictionary field Title invalid").
    Error Read(const types::Dictionary& d, const Resolver& resolver);

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

// A metadata stream: its stream entries, the stored bytes and a Subtype written when not empty.
struct MetaData final : Record {
    StreamDictionary Dictionary;
    std::shared_ptr<const std::string> Stream;  // after the filters; shared by copies
    std::string Subtype;                        // a name

    // Checks Type and takes the required Subtype from a parsed stream dictionary (entries resolved);
    // the stream entries and bytes are not taken.
    Error Read(const types::Dictionary& d, const Resolver& resolver);

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

// An embedded file stream; Subtype (the media type) and Params are written always.
struct EmbeddedFile final : Record {
    StreamDictionary Dictionary;
    std::shared_ptr<const std::string> Stream;  // after the filters; shared by copies
    types::Dictionary Params;
    std::string Subtype;  // a name

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

// A file specification naming an attached file and its embedded file streams (EF).
struct FileSpec final : Record {
    std::string AFRelationship;  // a name
    std::string Desc;
    std::string UF;  // the file name as a text
    types::Dictionary EF;
    std::string F;  // the file name as bytes

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

}  // namespace pdfcraft::types
