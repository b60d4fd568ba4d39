#include "zvshared/certificates/chipbarcode.h"

#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "lib/helpers/httpclient/httpclient.h"
#include "lib/helpers/jsontext.h"
#include "lib/helpers/text.h"
#include "zvshared/format/format.h"

namespace zvshared::certificates {

namespace errors = lib::log::errors;
using eventmodel::certificate::ElementType;

namespace {

constexpr std::int64_t kUnit = 10000;  // raw layout units per millimetre

std::string Join(const std::vector<std::int64_t>& xs) {
    std::string out;
    for (std::size_t i = 0; i < xs.size(); ++i) out += (i ? "," : "") + std::to_string(xs[i]);
    return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::string SetLetter::String() const {
    if (Value == 0) return "";
    if (Value >= 1 && Value <= 26) return std::string(1, static_cast<char>(64 + Value));
    return fmt::format("{:02d}", Value);
}

bool isChipRect(std::string_view color) {
    return color == "0,0,0,15" || EqualFold(color, "chip") || EqualFold(color, "arucochip") ||
           EqualFold(color, "invchip");
}

std::int64_t digitSum(std::string_view text) {
    std::int64_t sum = 0;
    for (const char c : text)
        if (c >= '0' && c <= '9') sum += c - '0';
    return sum % 100;
}

std::string padToEvenLength(std::int64_t n) {
    std::string s = std::to_string(n);
    return s.size() % 2 ? "0" + s : s;
}

std::string ordinalBarcodeChecksum(std::string_view text) {
    std::int64_t v = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int value = -1;
        if (text[i] >= '0' && text[i] <= '9')
            value = text[i] - '0';
        else if (text.substr(i).starts_with(kFNC1))
            value = 10, ++i;
        if (value < 0) continue;
        v = (v * 10 + value) % 97;
    }
    return fmt::format("{:02d}", v);
}

Result<std::int64_t> getChipPositionID(const std::string& baseAddress, const std::string& key) {
    if (baseAddress.empty()) return std::unexpected(errors::New("chip position service address not set"));
    lib::helpers::httpclient::Request req;
    req.url = baseAddress + "/chippositions/set?position=" + lib::helpers::QueryEscape(key);
    req.timeout = std::chrono::seconds(10);
    auto r = lib::helpers::httpclient::Default().Do(std::move(req));
    if (!r) return std::unexpected(r.error());
    if (r->status != 200)
        return std::unexpected(errors::New(lib::helpers::ParseJSONError(r->body), errors::ErrNo{r->status}));
    // Only a JSON integer is an ID.
    const auto j = nlohmann::json::parse(r->body, nullptr, false);
    if (j.is_discarded() || !j.is_number_integer())
        return std::unexpected(errors::New("chip position ID is not a JSON integer: " + r->body));
    return j.get<std::int64_t>();
}

chipBarcodeCreator::chipBarcodeCreator(std::int64_t orderID, SetLetter setLetter,
                                       const eventmodel::certificate::Certificate* cert, bool hasChip,
                                       std::string serviceAddress)
    : orderID(orderID), setLetter(setLetter), cert(cert), hasChip(hasChip), serviceAddress(std::move(serviceAddress)) {}

Result<std::string> chipBarcodeCreator::getChipBarcode(bool ordinal, std::int64_t chip, std::int64_t recordNumber,
                                                       std::int64_t page, const Record& record,
                                                       const FieldIndex& fields, bool forNewPrint) {
    const ChipPositions pos = getChipPositionsFromCert(page, record, fields);
    Result<std::string> text;
    if (ordinal) {
        text = GetOrdinalChipBarcode(chip, recordNumber, forNewPrint);
    } else {
        auto id = getChipPositionID(pos);
        if (!id) return std::unexpected(id.error());
        text = getOldChipBarcode(chip, *id);
    }
    if (!text) return text;
    const std::int64_t bib = record.empty() ? 0 : eventmodel::variant::ToInt(record[0]);
    if (auto r = addDataToOrdinalChipPosMap(recordNumber, bib, chip, pos.c, pos.xs); !r)
        return std::unexpected(r.error());
    return text;
}

Result<std::string> chipBarcodeCreator::GetOrdinalChipBarcode(std::int64_t chip, std::int64_t recordNumber,
                                                              bool forNewPrint) const {
    if (forNewPrint && orderID == 0)
        return std::unexpected(
            errors::New("cannot generate ordinal chip barcode: orderID is not set", errors::ErrNo{422}));
    std::string chipPart = padToEvenLength(chip);
    if (chipPart.size() == 2) chipPart = "00" + chipPart;
    const std::string f(kFNC1);
    const std::string text = chipPart + f + padToEvenLength(orderID) + f + padToEvenLength(setLetter.Value) + f +
                             padToEvenLength(recordNumber);
    return text + ordinalBarcodeChecksum(text);
}

Result<std::string> chipBarcodeCreator::getOldChipBarcode(std::int64_t chip, std::int64_t positionID) const {
    const std::string s1 = std::to_string(chip), s2 = std::to_string(orderID);
    return fmt::format("{}X{}X{}{:02d}", s1, s2, positionID, digitSum(s1 + s2));
}

ChipPositions chipBarcodeCreator::getChipPositionsFromCert(std::int64_t page, const Record& record,
                                                           const FieldIndex& fields) const {
    const std::int64_t cl = cert->CutLeft * kUnit, cb = cert->CutBottom * kUnit;
    const std::int64_t W = cert->GetWidth().Raw(), H = cert->GetHeight().Raw();
    ChipPositions out;
    out.width = (W - cl - cert->CutRight * kUnit) / kUnit;
    out.height = (H - cert->CutTop * kUnit - cb) / kUnit;
    if (!cert->Elements) return out;
    bool first = true;
    for (const auto& e : *cert->Elements) {
        if (e.Page != page || e.Type != ElementType::kRectangle || !isChipRect(e.FontColorCMYK)) continue;
        format::DynamicFormat f;
        if (!e.DynamicFormat.empty()) {
            const auto it = fields.find(e.DynamicFormat);
            if (it != fields.end() && it->second < record.size())
                f.Read(eventmodel::variant::ToString(record[it->second]));
        }
        if (EqualFold(f.Color, "transparent")) continue;  // no chip here for this record
        const std::int64_t l = e.Left.Raw() + f.LeftOffset.Raw(), w = e.Width.Raw(), h = e.Height.Raw(),
                           t = e.Top.Raw();
        const std::int64_t r = W - cert->CutRight * kUnit;
        std::int64_t L = l, w1 = w;
        if (l < cl) L = cl, w1 = w - (cl - l);
        const std::int64_t w2 = L + w > r ? w1 - (L + w - r) : w1;
        out.xs.push_back(((L - cl) + (w2 - 270000) / 2) / kUnit);
        if (first) out.c = (H - t - h - cb + (h - 1080000) / 2) / kUnit;
        first = false;
    }
    return out;
}

Result<std::int64_t> chipBarcodeCreator::getChipPositionID(const ChipPositions& p) {
    if (p.xs.empty()) return std::unexpected(errors::New("no chips found for ChipBarcode"));
    const std::string key = fmt::format("{}:{}:{}:{}", p.width, p.height, p.c, Join(p.xs));
    if (const auto it = chipPositionCache.find(key); it != chipPositionCache.end()) return it->second;
    auto id = certificates::getChipPositionID(serviceAddress, key);
    if (id) chipPositionCache.emplace(key, *id);  // failures are asked again
    return id;
}

Result<void> chipBarcodeCreator::addDataToOrdinalChipPosMap(std::int64_t n, std::int64_t bib, std::int64_t chip,
                                                            std::int64_t c, const std::vector<std::int64_t>& xs) {
    if (n <= 0) return std::unexpected(errors::New("ordinalNumber must be positive", errors::ErrNo{422}));
    std::string chipPos = std::to_string(c) + ":" + Join(xs);
    if (static_cast<std::size_t>(n) <= ordinalChipPosSlice.size()) {
        const chipBib& have = ordinalChipPosSlice[static_cast<std::size_t>(n - 1)];
        if (have.bib != bib || have.chipNumber != chip || have.chipPos != chipPos)
            return std::unexpected(
                errors::New("duplicate ordinal number with different prog number or chip position within the same set",
                            errors::ErrNo{422}));
        return {};
    }
    ordinalChipPosSlice.push_back({bib, chip, std::move(chipPos)});
    return {};
}

std::string chipBarcodeCreator::getOrdinalChipPosMapAsCSV() const {
    if (orderID == 0 || ordinalChipPosSlice.empty()) return "";
    std::string out = fmt::format("{}{},{}\r\n", hasChip ? "ChipBibs:" : "Bibs:", orderID, setLetter.String());
    for (std::size_t i = 0; i < ordinalChipPosSlice.size(); ++i) {
        const chipBib& e = ordinalChipPosSlice[i];
        out += std::to_string(i + 1) + "," + std::to_string(e.bib);
        if (hasChip) out += fmt::format(",{},\"{}\"", e.chipNumber, e.chipPos);
        out += "\r\n";
    }
    return out;
}

}  // namespace zvshared::certificates
