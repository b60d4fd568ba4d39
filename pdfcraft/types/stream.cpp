#include "pdfcraft/types/stream.h"

#include <array>

#include "pdfcraft/types/internal/filters.h"
#include "pdfcraft/types/runlength/runlength.h"

namespace pdfcraft::types {

namespace errors = lib::log::errors;

namespace {

constexpr std::array<std::string_view, 4> kRefused = {"DCTDecode", "LZWDecode", "JBIG2Decode", "CCITTFaxDecode"};

bool IsRefused(std::string_view name) {
    for (std::string_view r : kRefused) {
        if (r == name) return true;
    }
    return false;
}

std::unexpected<Error> Fail(std::string text) { return std::unexpected(errors::Foreign(std::move(text))); }

Error NotImplemented(std::string_view name) {
    return errors::Foreign("filter " + std::string(name) + " not implemented");
}

// A filter name as parsed (a Name) or as built (a Filter).
const Filter* AsFilter(const Object& o, Filter& scratch) {
    if (const auto* f = o.Get<Filter>()) return f;
    if (const auto* n = o.Get<Name>()) return &(scratch = Filter(n->Text()));
    return nullptr;
}

// A Filter entry: a name gives one filter, an array of names the list; anything else is invalid.
Result<std::vector<Filter>> FilterList(const Object& o, std::string_view invalid) {
    std::vector<Filter> out;
    Filter scratch;
    if (const Filter* f = AsFilter(o, scratch)) {
        out.push_back(*f);
        return out;
    }
    const auto* a = o.Get<Array>();
    if (a == nullptr) return Fail(std::string(invalid));
    for (const Object& e : *a) {
        const Filter* f = AsFilter(e, scratch);
        if (f == nullptr) return Fail(std::string(invalid));
        out.push_back(*f);
    }
    return out;
}

Object FilterObject(const std::vector<Filter>& filters) {
    if (filters.size() == 1) return filters[0];
    std::vector<Object> items(filters.begin(), filters.end());
    return Array(std::move(items));
}

bool SameFilters(const std::vector<Filter>& a, const std::vector<Filter>& b) { return a == b; }

Result<std::vector<FilterParameters>> ParameterList(const Object& o, const Resolver& resolver) {
    std::vector<FilterParameters> out;
    if (!o) return out;
    if (const auto* d = o.Get<Dictionary>()) {
        FilterParameters p;
        if (Error err = p.Read(*d, resolver)) return std::unexpected(err);
        out.push_back(p);
        return out;
    }
    const auto* a = o.Get<Array>();
    if (a == nullptr) return Fail("unexpected value in DecodeParms of stream");
    for (const Object& e : *a) {
        const auto* d = e.Get<Dictionary>();
        if (d == nullptr) return Fail("unexpected value in DecodeParms array");
        FilterParameters p;
        if (Error err = p.Read(*d, resolver)) return std::unexpected(err);
        out.push_back(p);
    }
    return out;
}

Result<std::string> DecodeOne(std::string_view name, std::string_view data, std::size_t maxBytes) {
    if (name == kFlateDecode) return internal::FlateDecode(data, maxBytes);
    if (name == kASCII85Decode) {
        std::string text;
        text.reserve(data.size());
        for (const char c : data) {
            if (c != '\n') text.push_back(c);
        }
        std::erase(text, '\r');
        if (text.ends_with("~>")) text.resize(text.size() - 2);
        return internal::ASCII85Decode(text);
    }
    if (name == kASCIIHexDecode) return internal::HexDecode(data);
    if (name == kRunLengthDecode) return runlength::Decode(data, maxBytes);
    if (IsRefused(name)) return std::unexpected(NotImplemented(name));
    return std::string(data);  // a filter we do not know (Crypt, …) leaves the data as it is
}

}  // namespace

// ---- StreamDictionary

Error StreamDictionary::Read(const types::Dictionary& d, const Resolver& resolver) {
    const auto length = d.GetValue("Length", resolver);
    if (!length) return errors::Foreign("stream dictionary missing Length");
    const auto* n = length->Get<Int>();
    if (n == nullptr) return errors::Foreign("stream dictionary field Length invalid");
    StreamDictionary out;
    out.Length = n->value;
    if (const auto f = d.GetValue("Filter", resolver)) {
        auto list = FilterList(*f, "stream dictionary field Filter invalid");
        if (!list) return list.error();
        out.Filter = std::move(*list);
    }
    if (auto p = d.GetValue("DecodeParms", resolver)) out.DecodeParms = std::move(*p);
    if (auto p = d.GetValue("F", resolver)) out.F = std::move(*p);
    if (const auto f = d.GetValue("FFilter", resolver)) {
        auto list = FilterList(*f, "stream dictionary field FFilter invalid");
        if (!list) return list.error();
        out.FFilter = std::move(*list);
    }
    if (auto p = d.GetValue("FDecodeParms", resolver)) out.FDecodeParms = std::move(*p);
    *this = std::move(out);
    return {};
}

types::Dictionary StreamDictionary::ToDictionary() const {
    types::Dictionary d;
    d.Set("Length", Int{Length});
    if (!Filter.empty()) d.Set("Filter", FilterObject(Filter));
    if (DecodeParms) d.Set("DecodeParms", DecodeParms);
    if (F) d.Set("F", F);
    if (!FFilter.empty()) d.Set("FFilter", FilterObject(FFilter));
    if (FDecodeParms) d.Set("FDecodeParms", FDecodeParms);
    return d;
}

void StreamDictionary::AppendRawBytes(std::string& out) const { Object(ToDictionary()).AppendRawBytes(out); }

bool StreamDictionary::Equal(const Object& other) const {
    const auto* o = other.Get<StreamDictionary>();
    return o != nullptr && o->Length == Length && SameFilters(o->Filter, Filter) && o->DecodeParms.Equal(DecodeParms) &&
           o->F.Equal(F) && SameFilters(o->FFilter, FFilter) && o->FDecodeParms.Equal(FDecodeParms);
}

Object StreamDictionary::Copy(const ReferenceMap& map) const {
    StreamDictionary c = *this;
    c.DecodeParms = DecodeParms.Copy(map);
    c.F = F.Copy(map);
    c.FDecodeParms = FDecodeParms.Copy(map);
    return c;
}

// ---- FilterParameters

Error FilterParameters::Read(const types::Dictionary& d, const Resolver& resolver) {
    FilterParameters out;
    const std::pair<std::string_view, std::int64_t*> fields[] = {
        {"Predictor", &out.Predictor}, {"Colors", &out.Colors},           {"BitsPerComponent", &out.BitsPerComponent},
        {"Columns", &out.Columns},     {"EarlyChange", &out.EarlyChange},
    };
    for (const auto& [key, field] : fields) {
        const auto v = d.GetValue(key, resolver);
        if (!v) continue;
        const auto* n = v->Get<Int>();
        if (n == nullptr) return errors::Foreign("DecodeParms value " + std::string(key) + " invalid");
        *field = n->value;
    }
    *this = out;
    return {};
}

// ---- ObjectStreamDictionary

Error ObjectStreamDictionary::Read(const types::Dictionary& d, const Resolver& resolver) {
    const auto type = d.GetValue("Type", resolver);
    if (!type) return errors::Foreign("ObjectStream dictionary missing type");
    const auto* name = type->Get<Name>();
    if (name == nullptr) return errors::Foreign("ObjectStream dictionary type is not Name");
    if (name->Text() != "ObjStm") return errors::Foreign("ObjectStream dictionary type is not ObjStm");
    ObjectStreamDictionary out;
    if (Error err = out.Stream.Read(d, resolver)) return err;
    const auto n = d.GetValue("N", resolver);
    if (!n) return errors::Foreign("ObjectStream dictionary field N missing");
    if (!n->Is<Int>()) return errors::Foreign("ObjectStream dictionary field N invalid");
    out.N = n->Get<Int>()->value;
    const auto first = d.GetValue("First", resolver);
    if (!first) return errors::Foreign("ObjectStream dictionary field First missing");
    if (!first->Is<Int>()) return errors::Foreign("ObjectStream dictionary field First invalid");
    out.First = first->Get<Int>()->value;
    if (const Object* ext = d.Find("Extends")) {
        const auto* r = ext->Get<Reference>();
        if (r == nullptr) return errors::Foreign("ObjectStream dictionary field Extends invalid");
        out.Extends = *r;
    }
    *this = std::move(out);
    return {};
}

// ---- StreamObject

Result<std::string> StreamObject::Decode(const Resolver& resolver, const DecodeLimits& limits) const {
    std::vector<types::Filter> filters;
    Object parms;
    if (const auto* sd = Dictionary.Get<StreamDictionary>()) {
        filters = sd->Filter;
        parms = sd->DecodeParms;
    } else if (const auto* d = Dictionary.Get<types::Dictionary>()) {
        if (const Object* f = d->Find("Filter")) {
            auto list = FilterList(*f, "stream dictionary field Filter invalid");
            if (!list) return std::unexpected(list.error());
            filters = std::move(*list);
        }
        StreamDictionary read;
        if (Error err = read.Read(*d, resolver)) return std::unexpected(err);
        parms = read.DecodeParms;
    } else {
        return Fail("could not get DecodeParms of stream");
    }
    auto params = ParameterList(parms, resolver);
    if (!params) return std::unexpected(params.error());

    if (Stream->size() > limits.MaxBytes) return std::unexpected(internal::TooLarge(limits.MaxBytes));
    std::string data = *Stream;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        auto next = DecodeOne(filters[i].Text(), data, limits.MaxBytes);
        if (!next) return next;
        if (next->size() > limits.MaxBytes) return std::unexpected(internal::TooLarge(limits.MaxBytes));
        data = std::move(*next);
        if (i < params->size()) {
            auto unpredicted = internal::Unpredict(std::move(data), (*params)[i]);
            if (!unpredicted) return unpredicted;
            data = std::move(*unpredicted);
        }
    }
    return data;
}

void StreamObject::AppendRawBytes(std::string& out) const {
    Dictionary.AppendRawBytes(out);
    out.append("stream\n");
    out.append(*Stream);
    out.append("\nendstream\n");
}

bool StreamObject::Equal(const Object& other) const {
    const auto* o = other.Get<StreamObject>();
    return o != nullptr && o->Dictionary.Equal(Dictionary) && *o->Stream == *Stream;
}

Object StreamObject::Copy(const ReferenceMap& map) const { return StreamObject(Dictionary.Copy(map), Stream); }

// ---- NewStream

Result<EncodedStream> NewStream(std::string_view data, std::span<const types::Filter> filters) {
    // Checked in the order the encoders run, last filter first.
    for (std::size_t i = filters.size(); i-- > 0;) {
        const std::string_view name = filters[i].Text();
        if (name != kFlateDecode && name != kASCII85Decode && name != kASCIIHexDecode && name != kRunLengthDecode) {
            return std::unexpected(IsRefused(name) ? NotImplemented(name)
                                                   : errors::Foreign("unknown filter " + std::string(name)));
        }
    }
    std::string bytes(data);
    for (std::size_t i = filters.size(); i-- > 0;) {
        const std::string_view name = filters[i].Text();
        if (name == kFlateDecode) {
            auto z = internal::FlateEncode(bytes);
            if (!z) return std::unexpected(z.error());
            bytes = std::move(*z);
        } else if (name == kASCII85Decode) {
            bytes = internal::ASCII85Encode(bytes);
        } else if (name == kASCIIHexDecode) {
            bytes = internal::HexEncode(bytes);
        } else {
            bytes = runlength::Encode(bytes);
        }
    }
    EncodedStream out;
    out.Dictionary.Length = static_cast<std::int64_t>(bytes.size());
    out.Dictionary.Filter.assign(filters.begin(), filters.end());
    out.Bytes = std::move(bytes);
    return out;
}

Result<EncodedStream> NewStream(std::string_view data, std::initializer_list<types::Filter> filters) {
    return NewStream(data, std::span<const types::Filter>(filters.begin(), filters.size()));
}

}  // namespace pdfcraft::types
