// What an XLS workbook declares before freexl reads it: freexl allocates a sheet's cell array from
// the sheet's DIMENSIONS record and the shared-string table from the SST record's count, so a few
// kilobytes can claim hundreds of megabytes before a cell is read. This package only.
//
//   if (auto err = internal::CheckDeclared(bytes, kMaxTableBytes)) return std::unexpected(err);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace lib::excel::internal {

// What freexl keeps per declared cell (its cell value: a kind and a union of 8 bytes) and per
// declared shared string (a pointer).
inline constexpr std::uint64_t kFreexlCellBytes = 16;
inline constexpr std::uint64_t kFreexlStringBytes = 8;

// Returns the bytes of the workbook stream ("Workbook", else "Book") of the compound document;
// OpenFailed for bytes that are no compound document or hold no workbook.
lib::log::errors::Result<std::string> WorkbookStream(std::string_view file);

// Returns what freexl would allocate for the BIFF records of the stream: every DIMENSIONS record's
// rows x columns cells and the SST record's strings.
std::uint64_t DeclaredBytes(std::string_view stream);

// Returns no error when the workbook's declared cells and strings fit the limit, TableTooLarge when
// they do not, OpenFailed when the file is no compound document with a workbook.
lib::log::errors::Error CheckDeclared(std::string_view file, std::uint64_t limit);

}  // namespace lib::excel::internal
