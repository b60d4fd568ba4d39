// csv: comma-separated text, read strictly and written for spreadsheets.
//
// Read takes the whole text: double quotes enclose fields that may hold separators and line breaks,
// two double quotes inside stand for one, a quote inside an unquoted field is an error, a carriage
// return before a line feed is dropped, empty lines are skipped, blanks are kept, and every row must
// have as many fields as the first. Errors name the line (and column) where reading stopped.
//
// Writer quotes a field that holds the separator, a double quote, CR or LF, or begins with white
// space; it ends every row with CR LF and writes line breaks inside fields as CR LF. Its bytes go to
// a sink in pieces of the buffer's size, so a file of any length needs no more memory than that.
//
//   auto rows = lib::csv::Read("Bib;Name\r\n7;\"Ann \"\"A\"\"\"\r\n", ';');  // {{"Bib","Name"},{"7","Ann \"A\""}}
//
//   lib::csv::Writer w(',', [&](std::string_view b) { return out.Write(b).has_value(); });
//   w.Field("Bib"); w.Field("a,b"); w.EndRow();          // Bib,"a,b"\r\n
//   w.Flush();
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace lib::csv {

using Rows = std::vector<std::vector<std::string>>;

// Returns the heap bytes a text of the size takes besides its string: none while it fits inside.
inline std::size_t TextHeapBytes(std::size_t size) { return size > 15 ? size + 1 : 0; }
// Returns the bytes a table's cell of a text of the size takes: its string and the text's heap bytes.
inline std::size_t CellBytes(std::size_t size) { return sizeof(std::string) + TextHeapBytes(size); }

// Returns the rows of the text with the one-byte separator; errors "record on line N: wrong number
// of fields", "parse error on line N, column C: bare \" in non-quoted field" and "... extraneous or
// missing \" in quoted-field". A table that would take more than maxBytes (its cells, as CellBytes
// counts them, and its rows) is refused with "the table takes more than N MiB" (413).
// With lines, also the line each row begins on (empty lines skipped, a quoted line break counted).
lib::log::errors::Result<Rows> Read(std::string_view text, char separator, std::size_t maxBytes = SIZE_MAX,
                                    std::vector<std::size_t>* lines = nullptr);

// Returns whether the field must be quoted with the separator: it holds it, a double quote, CR or
// LF, or begins with white space (ASCII or Unicode).
bool NeedsQuotes(std::string_view field, char separator);

// Writes rows through a buffer to a sink. The sink returns false when it can take no more: from
// then on the writer drops everything (Failed tells).
class Writer {
public:
    using Sink = std::function<bool(std::string_view)>;
    static constexpr std::size_t kBufferSize = 4096;

    Writer(char separator, Sink sink, std::size_t bufferSize = kBufferSize);

    // Writes one field of the current row, quoted when NeedsQuotes says so.
    void Field(std::string_view field);
    // Ends the current row with CR LF.
    void EndRow();
    // Writes a whole row.
    void Row(const std::vector<std::string>& fields);
    // Writes bytes as they are (a byte-order mark).
    void Raw(std::string_view bytes);
    // Hands the buffered bytes to the sink; returns false once the sink has refused.
    bool Flush();
    // Returns whether the sink has refused bytes.
    bool Failed() const { return failed_; }

private:
    void put(char c) {
        if (buf_.size() == cap_) spill();
        buf_.push_back(c);
    }
    void put(std::string_view s);
    void spill();

    char sep_;
    Sink sink_;
    std::size_t cap_;
    std::string buf_;
    bool rowStarted_ = false;
    bool failed_ = false;
};

}  // namespace lib::csv
