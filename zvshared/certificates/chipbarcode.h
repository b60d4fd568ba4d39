// chipbarcode: the texts of chip barcodes (ordinal form with FNC1 separators and a check value, old
// form with a chip-position ID), the chip positions a layout gives, the cached lookup of position IDs
// in the online data service, and the bibs and chip positions a certificate PDF keeps in its keywords.
//
//   chipBarcodeCreator chips(orderID, SetLetter{2}, &layout, true, settings.ChipPositionService);
//   auto text = chips.GetOrdinalChipBarcode(37, 12, false);  // 0037 ñ 73 ñ 02 ñ 12 94
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "eventmodel/certificate/certificate.h"
#include "eventmodel/variant/variant.h"
#include "lib/log/errors/errors.h"

namespace zvshared::certificates {

using lib::log::errors::Result;
using Record = std::vector<eventmodel::variant::Variant>;
using FieldIndex = std::unordered_map<std::string, std::size_t>;

// The number of the certificate set being printed, 0 for none.
struct SetLetter {
    std::int64_t Value = 0;
    // "" for 0, "A".."Z" for 1..26, else the number with at least two digits.
    std::string String() const;
};

// Chip positions of a page, whole millimetres.
struct ChipPositions {
    std::int64_t width = 0, height = 0;  // printable
    std::int64_t c = 0;                  // chip bottom edge above the bottom cut; 0 without chips
    std::vector<std::int64_t> xs;        // chip left edges from the left cut, in layout order
};

// U+00F1, which the Code 128 generator writes as FNC1.
inline constexpr std::string_view kFNC1 = "\xC3\xB1";

bool isChipRect(std::string_view color);
std::int64_t digitSum(std::string_view text);
std::string padToEvenLength(std::int64_t n);
std::string ordinalBarcodeChecksum(std::string_view text);
// The position ID the service at baseAddress holds for key.
Result<std::int64_t> getChipPositionID(const std::string& baseAddress, const std::string& key);

// One document's chip barcodes; used by the task drawing its pages only.
class chipBarcodeCreator {
public:
    // serviceAddress: the data service's base address, a setting with no built-in value.
    chipBarcodeCreator(std::int64_t orderID, SetLetter setLetter, const eventmodel::certificate::Certificate* cert,
                       bool hasChip, std::string serviceAddress);

    Result<std::string> getChipBarcode(bool ordinal, std::int64_t chip, std::int64_t recordNumber, std::int64_t page,
                                       const Record& record, const FieldIndex& fields, bool forNewPrint);
    Result<std::string> GetOrdinalChipBarcode(std::int64_t chip, std::int64_t recordNumber, bool forNewPrint) const;
    Result<std::string> getOldChipBarcode(std::int64_t chip, std::int64_t positionID) const;
    ChipPositions getChipPositionsFromCert(std::int64_t page, const Record& record, const FieldIndex& fields) const;
    Result<std::int64_t> getChipPositionID(const ChipPositions& positions);
    Result<void> addDataToOrdinalChipPosMap(std::int64_t recordNumber, std::int64_t bib, std::int64_t chip,
                                            std::int64_t c, const std::vector<std::int64_t>& xs);
    std::string getOrdinalChipPosMapAsCSV() const;

    struct chipBib {
        std::int64_t bib = 0;
        std::int64_t chipNumber = 0;
        std::string chipPos;
    };
    // One entry per record number in record order.
    std::vector<chipBib> ordinalChipPosSlice;

private:
    std::map<std::string, std::int64_t> chipPositionCache;
    std::int64_t orderID;
    SetLetter setLetter;
    const eventmodel::certificate::Certificate* cert;
    bool hasChip;
    std::string serviceAddress;
};

}  // namespace zvshared::certificates
