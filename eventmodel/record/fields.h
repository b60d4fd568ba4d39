// fields: building the field tables of records, and the codecs of the value types that fields hold.
//
// Include it in the .cpp file that defines a record's table, never in a header:
//
//   const record::Table& JSONTable(const RawDataWithAdditionalFields*) {
//       static constexpr record::Field kFields[] = {
//           record::Embed<RawDataWithAdditionalFields, RawData>(),       // RawData's keys, in place
//           record::F<&RawDataWithAdditionalFields::Bib>("Bib"),
//           record::F<&RawDataWithAdditionalFields::Fields>("Fields", {.omitEmpty = true}),
//       };
//       static constexpr record::Table kTable{"RawDataWithAdditionalFields", kFields};
//       return kTable;
//   }
//
// A member's type needs a ValueCodec: whole numbers, enums, bool, floats (32 and 64 bits), std::string, RawJSON,
// Timestamp, records, std::vector and List of those (Bytes as base64), maps from text or from Decimal, Decimal, Date
// and DateTime are covered here. Another value type gets one by specialising ValueCodec with Write, IsEmpty and Read.
#pragma once

#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"
#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/reader.h"
#include "eventmodel/record/record.h"

namespace eventmodel::record {

// How one value type is written and read. Read is called at a value that is not null (null is handled before:
// it leaves the value as it is, or makes a List or map absent) unless the codec declares kReadsNull.
template <class V, class Enable = void>
struct ValueCodec;

// How one value type is read from the character data of a legacy XML element: Read fills v or returns
// false with a message in error. The primary template marks a type without an XML text form.
template <class V, class Enable = void>
struct XMLCodec {
    static constexpr bool kNone = true;
};

struct FieldOptions {
    bool omitEmpty = false;      // leave the key out when the value is empty
    std::string_view xml = {};   // XML name, where the record has an XML form
    std::string_view name = {};  // the member's own name where it differs from the key (query parameters)
    std::string_view db = {};    // database column tag: "-", a column name, or "prefix,nested"
};

namespace internal {

template <auto Member>
struct MemberTraits;
template <class C, class V, V C::*Member>
struct MemberTraits<Member> {
    using Class = C;
    using Value = V;
};

template <class V>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};

template <class V>
struct IsSharedConst : std::false_type {};
template <class V>
struct IsSharedConst<std::shared_ptr<const V>> : std::true_type {
    using value_type = V;
};

// Deleter of the records that reading makes for shared members: it marks them as made non-const by the
// reader, so that the keys read after the first may write to them.
struct ReadCopy {
    template <class V>
    void operator()(V* p) const {
        delete p;
    }
};

template <auto Member>
void WriteMember(std::string& out, const void* record) {
    using T = MemberTraits<Member>;
    ValueCodec<typename T::Value>::Write(out, static_cast<const typename T::Class*>(record)->*Member);
}

template <auto Member>
bool IsEmptyMember(const void* record) {
    using T = MemberTraits<Member>;
    return ValueCodec<typename T::Value>::IsEmpty(static_cast<const typename T::Class*>(record)->*Member);
}

template <class V>
bool ReadValue(Reader& in, V& v) {
    if constexpr (requires { ValueCodec<V>::kReadsNull; }) {
        return ValueCodec<V>::Read(in, v);
    }
    if (in.ConsumeNull()) {
        if constexpr (IsOptional<V>::value) v.reset();
        return true;
    }
    return ValueCodec<V>::Read(in, v);
}

template <auto Member>
bool ReadMember(Reader& in, void* record) {
    using T = MemberTraits<Member>;
    return ReadValue(in, static_cast<typename T::Class*>(record)->*Member);
}

template <class Outer, class Base>
void* BaseOf(void* record) {
    return static_cast<Base*>(static_cast<Outer*>(record));
}

template <class Base>
const Table& TableOf() {
    return JSONTable(static_cast<const Base*>(nullptr));
}

// Reads a record's object at the reader's position (null already handled).
bool ReadRecord(Reader& in, const Table& table, void* record);

bool ReadBase64(Reader& in, std::vector<std::uint8_t>& out);

// Reads a JSON object entry by entry: entry(key) is called with the reader at the key's value and must read
// it; returns false on a syntax error or when entry does.
template <class Entry>
bool ReadEntries(Reader& in, Entry&& entry) {
    if (!in.BeginObject()) return false;
    bool first = true;
    std::string_view key;
    std::string scratch;
    for (;;) {
        switch (in.NextKey(first, key, scratch)) {
            case Reader::Next::kEnd:
                return true;
            case Reader::Next::kError:
                return false;
            case Reader::Next::kItem:
                break;
        }
        if (!entry(key)) return false;
    }
}

template <class V>
struct QueryKindOf {
    static constexpr QueryKind kKind = QueryKind::kNone;
};
template <>
struct QueryKindOf<std::string> {
    static constexpr QueryKind kKind = QueryKind::kText;
};
template <>
struct QueryKindOf<bool> {
    static constexpr QueryKind kKind = QueryKind::kBool;
};
template <>
struct QueryKindOf<std::int64_t> {
    static constexpr QueryKind kKind = QueryKind::kInt64;
};
template <>
struct QueryKindOf<double> {
    static constexpr QueryKind kKind = QueryKind::kFloat64;
};
template <>
struct QueryKindOf<decimal::Decimal> {
    static constexpr QueryKind kKind = QueryKind::kDecimal;
};
template <>
struct QueryKindOf<Timestamp> {
    static constexpr QueryKind kKind = QueryKind::kTime;
};
template <>
struct QueryKindOf<std::vector<std::string>> {
    static constexpr QueryKind kKind = QueryKind::kTextList;
};
template <>
struct QueryKindOf<std::vector<std::int64_t>> {
    static constexpr QueryKind kKind = QueryKind::kInt64List;
};
template <>
struct QueryKindOf<std::vector<decimal::Decimal>> {
    static constexpr QueryKind kKind = QueryKind::kDecimalList;
};
template <>
struct QueryKindOf<std::vector<bool>> {
    static constexpr QueryKind kKind = QueryKind::kBoolList;
};
template <>
struct QueryKindOf<std::vector<Timestamp>> {
    static constexpr QueryKind kKind = QueryKind::kTimeList;
};
// A List (optional vector) fills like its vector.
template <class T>
struct QueryKindOf<List<T>> {
    static constexpr QueryKind kKind = QueryKindOf<std::vector<T>>::kKind >= QueryKind::kTextList
                                           ? QueryKindOf<std::vector<T>>::kKind
                                           : QueryKind::kNone;
};

template <class V>
constexpr auto InnerTableOf() -> const Table& (*)() {
    if constexpr (Record<V>) {
        return &TableOf<V>;
    } else {
        return nullptr;
    }
}

template <class V>
struct IsRecordList : std::false_type {};
template <Record R>
struct IsRecordList<std::vector<R>> : std::true_type {
    using Element = R;
};
template <Record R>
struct IsRecordList<List<R>> : std::true_type {
    using Element = R;
};

template <auto Member>
bool ReadXMLTextMember(std::string_view text, void* record, std::string& error) {
    using T = MemberTraits<Member>;
    return XMLCodec<typename T::Value>::Read(text, static_cast<typename T::Class*>(record)->*Member, error);
}

template <auto Member>
void* XMLRecordMember(void* record) {
    using T = MemberTraits<Member>;
    auto& m = static_cast<typename T::Class*>(record)->*Member;
    if constexpr (Record<typename T::Value>) {
        return &m;
    } else if constexpr (std::is_same_v<typename T::Value,
                                        std::vector<typename IsRecordList<typename T::Value>::Element>>) {
        return &m.emplace_back();
    } else {
        if (!m) m.emplace();
        return &m->emplace_back();
    }
}

// The XML readers of a member: from character data, or as a record (or a list of them, one per element).
template <auto Member>
constexpr auto XMLTextOf() -> bool (*)(std::string_view, void*, std::string&) {
    using V = typename MemberTraits<Member>::Value;
    if constexpr (requires { XMLCodec<V>::kNone; }) {
        return nullptr;
    } else {
        return &ReadXMLTextMember<Member>;
    }
}
template <auto Member>
constexpr auto XMLRecordOf() -> void* (*)(void*) {
    using V = typename MemberTraits<Member>::Value;
    if constexpr (Record<V> || IsRecordList<V>::value) {
        return &XMLRecordMember<Member>;
    } else {
        return nullptr;
    }
}
template <class V>
constexpr auto XMLTableOf() -> const Table& (*)() {
    if constexpr (Record<V>) {
        return &TableOf<V>;
    } else if constexpr (IsRecordList<V>::value) {
        return &TableOf<typename IsRecordList<V>::Element>;
    } else {
        return nullptr;
    }
}

// Returns text without the blanks, tabs and line breaks around it.
constexpr std::string_view TrimXMLSpace(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

template <auto Member>
void* MemberOf(void* record) {
    using T = MemberTraits<Member>;
    return &(static_cast<typename T::Class*>(record)->*Member);
}

// Appends at most `most` bytes that fill writes at the pointer it gets and returns the end of: one
// capacity check (growing as append does) and no copy through a buffer of its own.
template <class Fill>
inline void AppendDirect(std::string& out, std::size_t most, Fill&& fill) {
    const std::size_t old = out.size();
    out.resize_and_overwrite(old + most,
                             [&](char* p, std::size_t) { return static_cast<std::size_t>(fill(p + old) - p); });
}

// Copies n bytes from s to d without a call for the short texts of keys and values.
inline void CopyShort(char* d, const char* s, std::size_t n) noexcept {
    if (n >= 8) {
        if (n > 16) {
            std::memcpy(d, s, n);
            return;
        }
        std::uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
    }
}

template <class I>
void AppendInt(std::string& out, I v) {
    AppendDirect(out, 24, [v](char* p) { return std::to_chars(p, p + 24, v).ptr; });
}

}  // namespace internal

// The field of a record member under the given JSON key.
template <auto Member>
constexpr Field F(std::string_view key, FieldOptions options = {}) {
    return Field{nullptr,
                 key,
                 options.xml,
                 options.omitEmpty,
                 &internal::WriteMember<Member>,
                 &internal::IsEmptyMember<Member>,
                 &internal::ReadMember<Member>,
                 nullptr,
                 nullptr,
                 options.name,
                 internal::QueryKindOf<typename internal::MemberTraits<Member>::Value>::kKind,
                 internal::IsOptional<typename internal::MemberTraits<Member>::Value>::value,
                 &internal::MemberOf<Member>,
                 options.db,
                 sqlvalue::AccessOf<typename internal::MemberTraits<Member>::Value>(),
                 internal::InnerTableOf<typename internal::MemberTraits<Member>::Value>(),
                 internal::XMLTextOf<Member>(),
                 internal::XMLRecordOf<Member>(),
                 internal::XMLTableOf<typename internal::MemberTraits<Member>::Value>()};
}

// The fields of the base class Base of Outer, written in place like an embedded record.
template <class Outer, class Base>
requires std::derived_from<Outer, Base> && Record<Base>
constexpr Field Embed() {
    return Field{&internal::TableOf<Base>,
                 {},
                 {},
                 false,
                 nullptr,
                 nullptr,
                 nullptr,
                 &internal::BaseOf<Outer, Base>,
                 nullptr,
                 {},
                 QueryKind::kNone,
                 false,
                 nullptr};
}

// The fields of the record held in Outer's std::optional or std::shared_ptr<const T> member, written in
// place like an embedded record when it holds one and left out entirely when not; reading one of its keys
// makes the member hold one. A shared record is never changed by reading: the member first gets a copy
// of its own (of what it held).
template <auto Member>
requires internal::IsOptional<typename internal::MemberTraits<Member>::Value>::value ||
    internal::IsSharedConst<typename internal::MemberTraits<Member>::Value>::value constexpr Field
    EmbedOptional() {
    using T = internal::MemberTraits<Member>;
    using V = typename T::Value;
    constexpr bool kShared = internal::IsSharedConst<V>::value;
    using Inner = typename std::conditional_t<kShared, internal::IsSharedConst<V>, V>::value_type;
    return Field{&internal::TableOf<Inner>,
                 {},
                 {},
                 false,
                 nullptr,
                 nullptr,
                 nullptr,
                 [](void* record) -> void* {
                     auto& member = static_cast<typename T::Class*>(record)->*Member;
                     if constexpr (kShared) {
                         // Only a copy made here (never const, held by this record alone) is written to.
                         if (std::get_deleter<internal::ReadCopy>(member) == nullptr || member.use_count() != 1) {
                             member = std::shared_ptr<const Inner>(member ? new Inner(*member) : new Inner(),
                                                                   internal::ReadCopy{});
                         }
                         return const_cast<Inner*>(member.get());
                     } else {
                         if (!member) member.emplace();
                         return &*member;
                     }
                 },
                 [](const void* record) -> const void* {
                     const auto& member = static_cast<const typename T::Class*>(record)->*Member;
                     return member ? &*member : nullptr;
                 },
                 {},
                 QueryKind::kNone,
                 false,
                 nullptr};
}

// ---- codecs of the value types ----

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct ValueCodec<I> {
    static void Write(std::string& out, I v) { internal::AppendInt(out, v); }
    static bool IsEmpty(I v) { return v == 0; }
    static bool Read(Reader& in, I& v) {
        if constexpr (std::is_signed_v<I>) {
            std::int64_t n = 0;
            if (!in.ReadInt(n, std::numeric_limits<I>::min(), std::numeric_limits<I>::max())) return false;
            v = static_cast<I>(n);
        } else {
            std::uint64_t n = 0;
            if (!in.ReadUint(n, std::numeric_limits<I>::max())) return false;
            v = static_cast<I>(n);
        }
        return true;
    }
};

template <class E>
requires std::is_enum_v<E>
struct ValueCodec<E> {
    using U = std::underlying_type_t<E>;
    static void Write(std::string& out, E v) { ValueCodec<U>::Write(out, static_cast<U>(v)); }
    static bool IsEmpty(E v) { return static_cast<U>(v) == 0; }
    static bool Read(Reader& in, E& v) {
        U u{};
        if (!ValueCodec<U>::Read(in, u)) return false;
        v = static_cast<E>(u);
        return true;
    }
};

template <>
struct ValueCodec<bool> {
    static void Write(std::string& out, bool v) {
        internal::AppendDirect(out, 5, [v](char* p) {
            std::memcpy(p, v ? "true" : "fals", 4);
            if (v) return p + 4;
            p[4] = 'e';
            return p + 5;
        });
    }
    static bool IsEmpty(bool v) { return !v; }
    static bool Read(Reader& in, bool& v) { return in.ReadBool(v); }
};

template <>
struct ValueCodec<double> {
    static void Write(std::string& out, double v) { AppendJSONFloat(out, v); }
    static bool IsEmpty(double v) { return v == 0; }
    static bool Read(Reader& in, double& v) { return in.ReadFloat(v); }
};

// Appends the shortest JSON number that reads back as the 32-bit float f (2.3f is 2.3; the layout of
// AppendJSONFloat); NaN and the infinities as null.
void AppendJSONFloat32(std::string& out, float f);

// 32-bit floats: written with their own shortest digits; a number beyond the float range is an error.
template <>
struct ValueCodec<float> {
    static void Write(std::string& out, float v) { AppendJSONFloat32(out, v); }
    static bool IsEmpty(float v) { return v == 0; }
    static bool Read(Reader& in, float& v);
};

template <>
struct ValueCodec<std::string> {
    static void Write(std::string& out, const std::string& v) { AppendJSONString(out, v); }
    static bool IsEmpty(const std::string& v) { return v.empty(); }
    static bool Read(Reader& in, std::string& v) { return in.ReadString(v); }
};

template <>
struct ValueCodec<RawJSON> {
    // The text unchanged (null when empty), but each byte that is not valid UTF-8 as \ufffd, as texts are.
    static void Write(std::string& out, const RawJSON& v);
    static bool IsEmpty(const RawJSON& v) { return v.text.empty(); }
    static bool Read(Reader& in, RawJSON& v) {
        std::string_view raw;
        if (!in.ReadRaw(raw)) return false;
        v.text.assign(raw);
        return true;
    }
};

// Time stamps, dates and records have no empty form: omit-empty never leaves them out.
template <>
struct ValueCodec<Timestamp> {
    static void Write(std::string& out, const Timestamp& v);
    static bool IsEmpty(const Timestamp&) { return false; }
    static bool Read(Reader& in, Timestamp& v);
};

// Decimal in its own JSON form: a bare number; read from a number or a quoted one.
template <>
struct ValueCodec<decimal::Decimal> {
    static void Write(std::string& out, const decimal::Decimal& v) { v.MarshalJSON(out); }
    static bool IsEmpty(const decimal::Decimal& v) { return v.Raw() == 0; }
    static bool Read(Reader& in, decimal::Decimal& v);
};

// Date in its own JSON form: "2024-05-17", "" when empty.
template <>
struct ValueCodec<date::Date> {
    static void Write(std::string& out, const date::Date& v) { v.AppendJSON(out); }
    static bool IsEmpty(const date::Date&) { return false; }
    static bool Read(Reader& in, date::Date& v);
};

template <Record R>
struct ValueCodec<R> {
    static void Write(std::string& out, const R& v) { AppendObject(out, JSONTable(&v), &v); }
    // A nested record is never left out: like any struct, it has no empty form.
    static bool IsEmpty(const R&) { return false; }
    static bool Read(Reader& in, R& v) { return internal::ReadRecord(in, JSONTable(&v), &v); }
};

template <class T>
struct ValueCodec<std::vector<T>> {
    static void Write(std::string& out, const std::vector<T>& v) {
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            AppendBase64(out, v);
        } else {
            out.push_back('[');
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i != 0) out.push_back(',');
                if constexpr (std::is_same_v<T, bool>) {
                    ValueCodec<bool>::Write(out, v[i]);
                } else {
                    ValueCodec<T>::Write(out, v[i]);
                }
            }
            out.push_back(']');
        }
    }
    static bool IsEmpty(const std::vector<T>& v) { return v.empty(); }
    static bool Read(Reader& in, std::vector<T>& v) {
        v.clear();
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            if (in.Peek() == '"') return internal::ReadBase64(in, v);
        }
        if (!in.BeginArray()) return false;
        bool first = true;
        for (;;) {
            switch (in.NextElement(first)) {
                case Reader::Next::kEnd:
                    return true;
                case Reader::Next::kError:
                    return false;
                case Reader::Next::kItem:
                    break;
            }
            if constexpr (std::is_same_v<T, bool>) {
                bool b = false;
                if (!internal::ReadValue(in, b)) return false;
                v.push_back(b);
            } else {
                if (!internal::ReadValue(in, v.emplace_back())) return false;
            }
        }
    }
};

template <class V>
struct ValueCodec<std::map<std::string, V>> {
    // Keys in ascending byte order, as the map holds them.
    static void Write(std::string& out, const std::map<std::string, V>& m) {
        out.push_back('{');
        bool first = true;
        for (const auto& [k, v] : m) {
            if (!first) out.push_back(',');
            first = false;
            AppendJSONString(out, k);
            out.push_back(':');
            ValueCodec<V>::Write(out, v);
        }
        out.push_back('}');
    }
    static bool IsEmpty(const std::map<std::string, V>& m) { return m.empty(); }
    static bool Read(Reader& in, std::map<std::string, V>& m) {
        m.clear();
        return internal::ReadEntries(
            in, [&](std::string_view key) { return internal::ReadValue(in, m[std::string(key)]); });
    }
};

// Hashed maps from text: written with their keys in ascending byte order, like std::map, so that the
// bytes of an answer do not depend on the hash order.
template <class V>
struct ValueCodec<std::unordered_map<std::string, V>> {
    static void Write(std::string& out, const std::unordered_map<std::string, V>& m) {
        std::vector<const typename std::unordered_map<std::string, V>::value_type*> entries;
        entries.reserve(m.size());
        for (const auto& e : m) entries.push_back(&e);
        std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
        out.push_back('{');
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i != 0) out.push_back(',');
            AppendJSONString(out, entries[i]->first);
            out.push_back(':');
            ValueCodec<V>::Write(out, entries[i]->second);
        }
        out.push_back('}');
    }
    static bool IsEmpty(const std::unordered_map<std::string, V>& m) { return m.empty(); }
    static bool Read(Reader& in, std::unordered_map<std::string, V>& m) {
        m.clear();
        return internal::ReadEntries(
            in, [&](std::string_view key) { return internal::ReadValue(in, m[std::string(key)]); });
    }
};

namespace internal {

// Writes the map as a JSON object whose keys are the texts toChars makes of the map's keys, in ascending
// byte order of those texts, as the peers sort them.
template <class M, class ToChars>
void WriteMapByKeyText(std::string& out, const M& m, ToChars toChars) {
    using V = typename M::mapped_type;
    struct Key {
        char text[32];
        std::size_t size;
        const V* value;
        std::string_view view() const { return {text, size}; }
    };
    std::vector<Key> keys(m.size());
    std::size_t i = 0;
    for (const auto& [k, v] : m) {
        Key& key = keys[i++];
        key.size = static_cast<std::size_t>(toChars(k, key.text, key.text + sizeof key.text) - key.text);
        key.value = &v;
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.view() < b.view(); });
    out.push_back('{');
    for (std::size_t n = 0; n < keys.size(); ++n) {
        if (n != 0) out.push_back(',');
        out.push_back('"');
        out.append(keys[n].view());
        out.append("\":");
        ValueCodec<V>::Write(out, *keys[n].value);
    }
    out.push_back('}');
}

// The codec of any map keyed by Decimal (std::map, or a flat map with the same operations): each key
// written as its text form, the keys in ascending byte order of those texts ("-0.19" before "0.07");
// keys are read with the strict Decimal reader.
template <class Map>
struct DecimalKeyedMapCodec {
    static_assert(decimal::Decimal::kMaxChars <= 32);
    static void Write(std::string& out, const Map& m) {
        WriteMapByKeyText(
            out, m, [](const decimal::Decimal& k, char* first, char* last) { return k.ToChars(first, last).ptr; });
    }
    static bool IsEmpty(const Map& m) { return m.empty(); }
    static bool Read(Reader& in, Map& m) {
        m.clear();
        return ReadEntries(in, [&](std::string_view key) {
            const auto k = decimal::FromString(key);
            if (!k) {
                return in.ValueError("map key \"" + std::string(key) + "\" is not a number: " + k.error().Message());
            }
            return ReadValue(in, m[*k]);
        });
    }
};

}  // namespace internal

// Maps keyed by Decimal.
template <class V>
struct ValueCodec<std::map<decimal::Decimal, V>> : internal::DecimalKeyedMapCodec<std::map<decimal::Decimal, V>> {};

// Maps keyed by whole numbers: each key written in decimal, the keys in ascending byte order of those texts
// ("10" before "9"); a key that is not a whole number of the key type's range is an error.
template <class K, class V>
requires(std::is_integral_v<K> && !std::is_same_v<K, bool>) struct ValueCodec<std::map<K, V>> {
    static void Write(std::string& out, const std::map<K, V>& m) {
        internal::WriteMapByKeyText(out, m,
                                    [](K k, char* first, char* last) { return std::to_chars(first, last, k).ptr; });
    }
    static bool IsEmpty(const std::map<K, V>& m) { return m.empty(); }
    static bool Read(Reader& in, std::map<K, V>& m) {
        m.clear();
        return internal::ReadEntries(in, [&](std::string_view key) {
            K k{};
            const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), k);
            if (ec != std::errc() || end != key.data() + key.size()) {
                return in.ValueError("map key \"" + std::string(key) + "\" is not a whole number");
            }
            return internal::ReadValue(in, m[k]);
        });
    }
};

// An absent value is written as null and counts as empty.
template <class V>
struct ValueCodec<std::optional<V>> {
    static void Write(std::string& out, const std::optional<V>& v) {
        if (v) {
            ValueCodec<V>::Write(out, *v);
        } else {
            out.append("null");
        }
    }
    static bool IsEmpty(const std::optional<V>& v) { return !v || ValueCodec<V>::IsEmpty(*v); }
    static bool Read(Reader& in, std::optional<V>& v) {
        if (!v) v.emplace();
        return ValueCodec<V>::Read(in, *v);
    }
};

// DateTime in its own JSON form: "" when zero, else its ToString text.
template <>
struct ValueCodec<datetime::DateTime> {
    static void Write(std::string& out, const datetime::DateTime& v) { v.AppendJSON(out); }
    static bool IsEmpty(const datetime::DateTime&) { return false; }
    static bool Read(Reader& in, datetime::DateTime& v);
};

// ---- XML text codecs (legacy stored forms) ----

// Whole numbers: blanks around are ignored, an empty text is 0.
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct XMLCodec<I> {
    static bool Read(std::string_view text, I& v, std::string& error) {
        text = internal::TrimXMLSpace(text);
        if (text.empty()) {
            v = 0;
            return true;
        }
        if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
        I n{};
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc{} || end != text.data() + text.size()) {
            error = "\"" + std::string(text) + "\" is not a whole number in range";
            return false;
        }
        v = n;
        return true;
    }
};

template <class E>
requires std::is_enum_v<E>
struct XMLCodec<E> {
    static bool Read(std::string_view text, E& v, std::string& error) {
        std::underlying_type_t<E> u{};
        if (!XMLCodec<std::underlying_type_t<E>>::Read(text, u, error)) return false;
        v = static_cast<E>(u);
        return true;
    }
};

// Booleans: 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False; blanks around are ignored and an
// empty text is false.
template <>
struct XMLCodec<bool> {
    static bool Read(std::string_view text, bool& v, std::string& error);
};

template <>
struct XMLCodec<std::string> {
    static bool Read(std::string_view text, std::string& v, std::string&) {
        v.assign(text);
        return true;
    }
};

// Decimal: the strict text reader, nothing trimmed (an empty text is an error).
template <>
struct XMLCodec<decimal::Decimal> {
    static bool Read(std::string_view text, decimal::Decimal& v, std::string& error);
};

// DateTime: its XML reader, which leaves the value unchanged when the text does not parse.
template <>
struct XMLCodec<datetime::DateTime> {
    static bool Read(std::string_view text, datetime::DateTime& v, std::string&) {
        v.UnmarshalXML(text);
        return true;
    }
};

}  // namespace eventmodel::record
