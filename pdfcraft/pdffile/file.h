// pdffile: the container of one PDF file's indirect objects, and its writer.
//
// File numbers the objects added to it, finds an object by reference (it is the Resolver of the
// typed dictionaries) and writes the whole file in one pass: header, objects, a classic
// cross-reference table, trailer and the end-of-file marker. The trailer and cross-reference
// records are shared with the parser.
//
//   File f;
//   f.Version = 1.4;
//   f.Root = f.AddObject(catalog);        // 1 0 R
//   std::string pdf;
//   StringWriter out(pdf);
//   if (auto [n, err] = f.WriteTo(out); err) ...
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdfcraft/types/object.h"

namespace pdfcraft::pdffile {

using types::Error;
using types::Result;

// What a byte writer reports: the bytes written and, when that is fewer than asked, an error.
struct WriteResult {
    std::int64_t n = 0;
    Error err;
};

// Where WriteTo puts the file.
class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    // Writes data; returns the count written and an error when it could not write all of it.
    virtual WriteResult Write(std::string_view data) = 0;
};

// A ByteWriter appending to a string.
class StringWriter final : public ByteWriter {
public:
    explicit StringWriter(std::string& out) : out_(out) {}
    WriteResult Write(std::string_view data) override;

private:
    std::string& out_;
};

// One indirect object of the file. Data may be a record its maker still changes; its bytes are taken
// when the file is written.
struct IndirectObject {
    std::int64_t Number = 0;
    std::int64_t Generation = 0;
    types::Object Data;
};

// The written frame of one object: "N G obj", the bytes, "endobj".
struct RawIndirectObject {
    std::int64_t Number = 0;
    std::int64_t Generation = 0;
    std::string_view Data;

    // Returns the frame; a line feed goes before "endobj" unless the bytes end in white space.
    std::string ToRawBytes() const;
    void AppendRawBytes(std::string& out) const;
};

// One cross-reference entry.
struct XRefTableEntry {
    std::int64_t Start = 0;  // byte offset from the start of the file
    std::int64_t Generation = 0;
    bool Free = false;
    std::int64_t StoredInCompressStreamNo = 0;  // type 2 entries of a cross-reference stream (parser)
    std::int64_t StoredInCompressStreamIndex = 0;

    // Returns the 20 bytes of the entry: ten-digit offset, five-digit generation, f or n.
    std::string ToRawBytes() const;
    void AppendRawBytes(std::string& out) const;
};

// A run of consecutive object numbers in the cross-reference table.
struct XRefTableSection {
    std::int64_t Start = 0;
    std::int64_t Count = 0;
    std::vector<XRefTableEntry> Entries;

    // Returns "start count" and the entries; nothing for a section without entries.
    std::string ToRawBytes() const;
    void AppendRawBytes(std::string& out) const;
};

// The cross-reference table: a list of sections, written after "xref".
struct XRefTable {
    std::vector<XRefTableSection> Sections;

    std::string ToRawBytes() const;
    void AppendRawBytes(std::string& out) const;
};

// The file trailer.
struct Trailer {
    std::int64_t Size = 0;
    types::Int Prev;
    types::Reference Root;
    types::Object Encrypt;  // may be empty
    types::Reference Info;
    std::array<types::String, 2> ID;

    // Returns "trailer" and the dictionary: Size and Root always, Prev, Encrypt, Info, ID when set.
    std::string ToRawBytes() const;
    void AppendRawBytes(std::string& out) const;
    // Fills the record from a parsed trailer dictionary.
    Error Read(const types::Dictionary& d, const types::Resolver& resolver);
};

// Returns the error of an object that is not there: "object N/G not found".
Error NotFound(types::Reference ref);

// The indirect objects of one PDF file.
class File final : public types::Resolver {
public:
    double Version = 0;  // written in the header; 0 is unset and refused by WriteTo
    types::Reference Root;
    types::Reference Info;
    std::array<types::String, 2> ID;

    // Appends o under the highest number in use + 1, generation 0; returns its reference.
    types::Reference AddObject(types::Object o);
    // Appends o under the given number and generation, unchecked.
    void AddIndirectObject(std::int64_t number, std::int64_t generation, types::Object o);
    // Returns the object of ref (the last one added under its number and generation), or
    // "object N/G not found".
    Result<types::Object> GetObject(types::Reference ref) const;
    // Replaces the data of the object GetObject finds for ref, keeping its place in the file; fails
    // with "object N/G not found" when there is none.
    Error ReplaceObject(types::Reference ref, types::Object o);
    // Returns a number no other container of this process has had, so a document copying objects
    // from this one never takes a later container at the same address for it.
    std::uint64_t Serial() const { return serial_; }
    // Returns the indirect objects in the order they were added.
    const std::vector<IndirectObject>& GetObjects() const { return objects_; }
    // Returns the object a Reference names; any other object unchanged.
    Result<types::Object> ResolveReference(const types::Object& o) const override;

    // Writes the file; each number and generation once, as GetObject finds it. Nothing is written
    // when the file cannot be (no version, an object the table cannot hold). Returns the bytes
    // written and the writer's error; after a writer's error the output is incomplete.
    WriteResult WriteTo(ByteWriter& w) const;

private:
    // Per number, the generations in use with the position of the object GetObject returns.
    using Generations = std::vector<std::pair<std::int64_t, std::size_t>>;
    const std::unordered_map<std::int64_t, Generations>& Index() const;
    void IndexAt(std::size_t i) const;
    // Returns the position of the object under number and generation, or -1.
    std::ptrdiff_t Find(std::int64_t number, std::int64_t generation) const;

    static std::uint64_t NextSerial();

    std::uint64_t serial_ = NextSerial();
    std::vector<IndirectObject> objects_;
    std::int64_t maxNumber_ = 0;
    bool maybeDuplicates_ = false;
    mutable std::unordered_map<std::int64_t, Generations> index_;
    mutable bool indexed_ = false;
};

}  // namespace pdfcraft::pdffile
