// parser: reads an existing PDF file held in memory into a file container (pdffile::File), and gives
// its catalog, pages and document information as the typed records of pdfcraft/types.
//
// The file is read from its first byte to its last and every indirect object met is taken, so a
// later definition replaces an earlier one (incremental updates); the objects kept in object streams
// follow, each giving way to a definition later in the file. The cross-reference data at startxref
// serves only to find stream lengths given by reference to later objects, and a cross-reference
// stream's dictionary also gives the trailer entries. Encrypted files are read without decrypting.
//
//   auto parsed = Parser::New(uploadedBytes);
//   if (!parsed) return parsed.error();            // nothing partly read is returned
//   auto page = parsed->GetPage(1);                  // a types::Page, inherited entries merged
//   auto form = doc->NewCapturedPage(parsed->File(), *page);
//
// Uploaded files are hostile: nesting of values, chains of references and the page tree are bounded
// in depth, a page tree that leads back to a node fails "page tree has a cycle", and decoded streams
// keep the cap of types::DecodeLimits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdfcraft/pdffile/file.h"
#include "pdfcraft/types/catalog.h"
#include "pdfcraft/types/info.h"
#include "pdfcraft/types/page.h"

namespace pdfcraft::parser {

using types::Error;
using types::Result;

// One parsed PDF file. The parsed container keeps its place when the Parser is moved, so forms
// captured from it are matched to it for as long as it lives. One task at a time.
class Parser {
public:
    // Returns the parser of the whole file data, or the first error met. The parsed file holds its
    // own copy of every stream's bytes, so data may go once New returns.
    static Result<Parser> New(std::string_view data);

    // Returns the parsed objects; a caller may change them and write the file again.
    pdffile::File& File() { return *file_; }
    const pdffile::File& File() const { return *file_; }
    // Returns the document catalog the trailer's Root names.
    Result<types::DocumentCatalog> GetCatalog() const;
    // Returns every page in page-tree order, each with the entries of its ancestors it lacks. The
    // tree is walked once; the kids in the parsed file receive those entries.
    Result<std::vector<types::Page>> GetAllPages();
    // Returns page number n (from 1), or "invalid page no".
    Result<types::Page> GetPage(std::int64_t n);
    // Returns the document information the trailer's Info names.
    Result<types::InformationDictionary> Info() const;

private:
    Parser() = default;
    // Walks the page tree into pages_ the first time.
    Error WalkPages();

    std::unique_ptr<pdffile::File> file_;
    std::optional<std::vector<types::Page>> pages_;
};

}  // namespace pdfcraft::parser
