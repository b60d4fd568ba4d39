// stream: PDF streams, the filters that encode them and the predictors of their decode parameters.
//
// NewStream encodes raw data with a list of filters (FlateDecode through zlib; ASCII85Decode,
// ASCIIHexDecode and RunLengthDecode our own) and gives the stream dictionary with the bytes;
// Decode of a StreamObject undoes the filters in list order, with the predictor of each filter's
// decode parameters, and stops with an error past a size cap.
//
//   auto s = NewStream(content, {Filter(kFlateDecode)});
//   if (!s) return std::unexpected(s.error());
//   StreamObject stream(s->Dictionary, std::move(s->Bytes));   // bytes shared by copies, never changed
//   Result<std::string> raw = stream.Decode(file);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdfcraft/types/object.h"

namespace pdfcraft::types {

inline constexpr std::string_view kFlateDecode = "FlateDecode";
inline constexpr std::string_view kASCII85Decode = "ASCII85Decode";
inline constexpr std::string_view kASCIIHexDecode = "ASCIIHexDecode";
inline constexpr std::string_view kRunLengthDecode = "RunLengthDecode";

// The entries every stream dictionary has.
struct StreamDictionary final : Record {
    std::int64_t Length = 0;
    std::vector<types::Filter> Filter;
    Object DecodeParms;  // may be empty
    Object F;            // may be empty
    std::vector<types::Filter> FFilter;
    Object FDecodeParms;  // may be empty

    // Fills the record from a parsed dictionary, entries resolved through resolver.
    Error Read(const types::Dictionary& d, const Resolver& resolver);
    // Returns the dictionary the record writes: Length, then the entries that are set.
    types::Dictionary ToDictionary() const;

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

// The decode parameters of one filter, defaults as in the PDF reference.
struct FilterParameters {
    std::int64_t Predictor = 1;
    std::int64_t Colors = 1;
    std::int64_t BitsPerComponent = 8;
    std::int64_t Columns = 1;
    std::int64_t EarlyChange = 1;

    // Fills the record from a parsed decode-parameters dictionary; every key present must be an Int.
    Error Read(const types::Dictionary& d, const Resolver& resolver);
};

// The dictionary of an object stream: the stream entries, then N, First and Extends.
struct ObjectStreamDictionary {
    StreamDictionary Stream;
    std::int64_t N = 0;
    std::int64_t First = 0;
    Reference Extends;  // number 0 when absent

    // Fills the record from a parsed dictionary; Type must be the name ObjStm.
    Error Read(const types::Dictionary& d, const Resolver& resolver);
};

// Limits of Decode, against streams that inflate to more memory than the process has.
struct DecodeLimits {
    std::size_t MaxBytes = std::size_t{256} << 20;  // after any filter
};

// A stream: its dictionary (a StreamDictionary, a parsed Dictionary or a typed stream record) and the
// stored bytes, after the filters.
struct StreamObject final : Record {
    Object Dictionary;
    std::shared_ptr<const std::string> Stream;  // never null, never changed

    StreamObject() : Stream(std::make_shared<const std::string>()) {}
    StreamObject(Object dictionary, std::string bytes)
        : Dictionary(std::move(dictionary)), Stream(std::make_shared<const std::string>(std::move(bytes))) {}
    // A stream sharing bytes (not null) with another.
    StreamObject(Object dictionary, std::shared_ptr<const std::string> bytes)
        : Dictionary(std::move(dictionary)), Stream(std::move(bytes)) {}

    // Returns the bytes with the dictionary's filters undone in list order.
    Result<std::string> Decode(const Resolver& resolver, const DecodeLimits& limits = {}) const;

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

// What NewStream makes: the dictionary (Length and Filter set) and the encoded bytes.
struct EncodedStream {
    StreamDictionary Dictionary;
    std::string Bytes;
};

// Returns data encoded by the filters, the last applied first so that a reader decodes in list order.
// Fails with "filter X not implemented" for the filters known but not built, "unknown filter X" else.
Result<EncodedStream> NewStream(std::string_view data, std::span<const types::Filter> filters = {});
Result<EncodedStream> NewStream(std::string_view data, std::initializer_list<types::Filter> filters);

}  // namespace pdfcraft::types
