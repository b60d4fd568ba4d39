#include "eventmodel/variant/variantmap.h"

#include "eventmodel/collate/collate.h"
#include "eventmodel/record/reader.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/json.h"

namespace eventmodel::variant {

std::optional<Variant> VariantMap::GetItem(std::string_view key) const {
    if (auto it = find(key); it != end()) return it->second;
    for (const auto& [k, v] : *this) {
        if (collate::EqualFold(k, key)) return v;
    }
    return std::nullopt;
}

void VariantMap::AppendJSON(std::string& out) const {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : *this) {
        if (!first) out.push_back(',');
        first = false;
        record::AppendJSONString(out, k);
        out.push_back(':');
        variant::AppendJSON(out, v);
    }
    out.push_back('}');
}

std::string VariantMap::MarshalJSON() const {
    std::string out;
    AppendJSON(out);
    return out;
}

record::Result<void> VariantMap::UnmarshalJSON(std::string_view json) {
    record::Reader in(json);
    VariantMap read;
    bool ok = ReadJSONObject(in, read);
    if (ok && !in.AtEnd()) ok = in.SyntaxError("the end of the input after the top-level value");
    if (!ok) return std::unexpected(lib::log::errors::New(in.Error()));
    swap(read);
    return {};
}

bool ReadJSONValue(record::Reader& in, Variant& v) {
    switch (in.Peek()) {
        case '"': {
            std::string_view s;
            std::string scratch;
            if (!in.ReadString(s, scratch)) return false;
            v = TextToVariant(s, false);
            return true;
        }
        case 't':
        case 'f': {
            bool b = false;
            if (!in.ReadBool(b)) return false;
            v = RBool(b);
            return true;
        }
        case 'n':
            if (!in.ConsumeNull()) return in.SyntaxError("a JSON value");
            v = Variant();
            return true;
        case '[':
        case '{':
            if (!in.SkipValue()) return false;
            v = Variant();
            return true;
        default: {
            double f = 0;
            if (!in.ReadFloat(f)) return false;
            v = RFloat(f);
            return true;
        }
    }
}

bool ReadJSONObject(record::Reader& in, VariantMap& m) {
    if (in.ConsumeNull()) {
        m.clear();
        return true;
    }
    if (!in.BeginObject()) return false;
    VariantMap read;
    bool first = true;
    std::string_view key;
    std::string scratch;
    for (;;) {
        switch (in.NextKey(first, key, scratch)) {
            case record::Reader::Next::kEnd:
                m.swap(read);
                return true;
            case record::Reader::Next::kError:
                return false;
            case record::Reader::Next::kItem:
                break;
        }
        Variant v;
        if (!ReadJSONValue(in, v)) return false;
        read.insert_or_assign(std::string(key), std::move(v));  // a repeated key: the last one holds
    }
}

}  // namespace eventmodel::variant
