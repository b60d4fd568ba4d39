// fields: the one mechanism behind every typed dictionary. A record is described by a table of its
// fields (key, member, how it is written and when, what Read requires of it); writing, reading,
// copying and comparing walk that table, so records differ only in their tables and own rules.
//
//   constexpr Field<Page> kPageFields[] = {
//       {.key = "Type", .as = As::Constant, .written = When::Always, .values = "Page", ...},
//       {.key = "Rotate", .member = &Page::Rotate, .resolve = true, .invalid = "page field Rotate invalid"},
//   };
//   void Page::AppendRawBytes(std::string& out) const { AppendFields(*this, kPageFields, out); }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "pdfcraft/types/object.h"
#include "pdfcraft/types/stream.h"

namespace pdfcraft::types::internal {

using Bytes = std::shared_ptr<const std::string>;

// How a text or slot field is put into the dictionary; the other fields have one form of their own.
enum class As : std::uint8_t {
    Plain,          // the field's own kind
    Name,           // a text written as a Name
    String,         // a byte string, written unchanged
    Text,           // a text string: UTF-8 beyond ASCII is written as FE FF + UTF-16BE and read back
    FontSubType,    // a name text written as a FontSubType
    RectangleSlot,  // an Object slot that holds a Rectangle, read from a Rectangle or an Array
    Constant,       // no member: the name `values` is written, and checked by Read
};

// When an entry is written.
enum class When : std::uint8_t {
    Set,     // the field is set: a text not empty, a number not 0, a reference above 0, a flag true,
             // a slot holding a value, a list or dictionary not empty, an optional array present
    Always,  // also unset; an empty slot is written as the empty dictionary
};

template <class R>
using Member = std::variant<std::monostate, std::string R::*, std::int64_t R::*, double R::*, bool R::*, Date R::*,
                            Rectangle R::*, Reference R::*, std::vector<Reference> R::*, Array R::*,
                            std::optional<Array> R::*, Dictionary R::*, Object R::*, StreamDictionary R::*, Bytes R::*>;

template <class R>
struct Field {
    std::string_view key;
    Member<R> member = {};
    As as = As::Plain;
    When written = When::Set;
    // Read: absent entries fail with `missing` unless it is empty; an entry of another kind fails with
    // `invalid` (the field is reset) or, when that is empty, is ignored; a name outside the
    // blank-separated `values` fails with `mismatch`, or `invalid` when that is empty.
    bool read = true;
    bool resolve = false;  // looked up through the Resolver
    std::string_view missing = {};
    std::string_view invalid = {};
    std::string_view values = {};
    std::string_view mismatch = {};
};

// Returns the text as written in a text string: FE FF + UTF-16BE when it is UTF-8 beyond ASCII,
// else the bytes unchanged.
std::string EncodeText(std::string_view text);
// Returns a text string read from a file as UTF-8: FE FF + UTF-16BE decoded, anything else unchanged.
std::string DecodeText(std::string_view bytes);

namespace detail {

inline bool InValues(std::string_view values, std::string_view name) {
    while (!values.empty()) {
        const std::size_t blank = values.find(' ');
        if (values.substr(0, blank) == name) return true;
        if (blank == std::string_view::npos) break;
        values.remove_prefix(blank + 1);
    }
    return false;
}

inline Error Fail(std::string_view text) { return lib::log::errors::Foreign(std::string(text)); }

template <class T>
T CopyOf(const T& v, const ReferenceMap& map) {
    return *Object(v).Copy(map).template Get<T>();
}

// Where the entries of a record go: into a Dictionary, or straight into the bytes of its dictionary
// form (the same bytes, without building the dictionary first).
struct DictionarySink {
    types::Dictionary& d;
    void Put(std::string_view key, Object v) { d.Set(key, std::move(v)); }
    void PutName(std::string_view key, std::string_view text) { d.Set(key, types::Name(text)); }
    void PutFontSubType(std::string_view key, std::string_view text) { d.Set(key, types::FontSubType(text)); }
    void PutString(std::string_view key, std::string_view bytes) { d.Set(key, types::String(bytes)); }
};

struct BytesSink {
    std::string& out;
    template <class T>
    void Put(std::string_view key, const T& v) {
        AppendName(out, key);
        out.push_back(' ');
        if constexpr (std::is_same_v<T, Int>) {
            AppendInt(out, v.value);
        } else if constexpr (std::is_same_v<T, Number>) {
            AppendNumber(out, v.value);
        } else if constexpr (std::is_same_v<T, Object> || std::is_base_of_v<Record, T>) {
            v.AppendRawBytes(out);
        } else {
            Object(v).AppendRawBytes(out);
        }
        out.push_back('\n');
    }
    void PutName(std::string_view key, std::string_view text) {
        AppendName(out, key);
        out.push_back(' ');
        AppendName(out, text);
        out.push_back('\n');
    }
    void PutFontSubType(std::string_view key, std::string_view text) { PutName(key, text); }
    void PutString(std::string_view key, std::string_view bytes) {
        AppendName(out, key);
        out.push_back(' ');
        AppendLiteralString(out, bytes);
        out.push_back('\n');
    }
};

// Puts the entry of one field into sink when the table says so; remembers the stream bytes.
template <class R, class Sink>
void Put(Sink& sink, const R& r, const Field<R>& f, const Bytes*& bytes) {
    const bool always = f.written == When::Always;
    std::visit(
        [&]<class M>(M m) {
            if constexpr (std::is_same_v<M, std::monostate>) {
                sink.PutName(f.key, f.values);
            } else {
                using T = std::remove_cvref_t<decltype(r.*m)>;
                const T& v = r.*m;
                if constexpr (std::is_same_v<T, std::string>) {
                    if (!always && v.empty()) return;
                    switch (f.as) {
                        case As::Name:
                            sink.PutName(f.key, v);
                            break;
                        case As::FontSubType:
                            sink.PutFontSubType(f.key, v);
                            break;
                        case As::Text:
                            sink.PutString(f.key, EncodeText(v));
                            break;
                        default:
                            sink.PutString(f.key, v);
                            break;
                    }
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    if (always || v != 0) sink.Put(f.key, Int{v});
                } else if constexpr (std::is_same_v<T, double>) {
                    if (always || v != 0) sink.Put(f.key, Number{v});
                } else if constexpr (std::is_same_v<T, bool>) {
                    if (always || v) sink.Put(f.key, Boolean{v});
                } else if constexpr (std::is_same_v<T, Date>) {
                    if (always || !v.IsZero()) sink.Put(f.key, v);
                } else if constexpr (std::is_same_v<T, Rectangle>) {
                    sink.Put(f.key, v);
                } else if constexpr (std::is_same_v<T, Reference>) {
                    if (always || v.Number > 0) sink.Put(f.key, v);
                } else if constexpr (std::is_same_v<T, std::vector<Reference>>) {
                    if (!always && v.empty()) return;
                    std::vector<Object> items(v.begin(), v.end());
                    sink.Put(f.key, Array(std::move(items)));
                } else if constexpr (std::is_same_v<T, Array> || std::is_same_v<T, types::Dictionary>) {
                    if (always || !v.empty()) sink.Put(f.key, v);
                } else if constexpr (std::is_same_v<T, std::optional<Array>>) {
                    if (v) sink.Put(f.key, *v);
                } else if constexpr (std::is_same_v<T, Object>) {
                    if (v) {
                        sink.Put(f.key, v);
                    } else if (always) {
                        sink.Put(f.key, types::Dictionary{});
                    }
                } else if constexpr (std::is_same_v<T, StreamDictionary>) {
                    for (const auto& [key, value] : v.ToDictionary()) sink.Put(key, value);
                } else {
                    static_assert(std::is_same_v<T, Bytes>);
                    bytes = &v;
                }
            }
        },
        f.member);
}

// Checks one entry and stores it in its field; the first failing check is returned.
template <class R>
Error Take(R& r, const Field<R>& f, const types::Dictionary& d, const Resolver* resolver) {
    std::optional<Object> resolved;
    const Object* o = nullptr;
    if (f.resolve && resolver != nullptr) {
        resolved = d.GetValue(f.key, *resolver);
        o = resolved ? &*resolved : nullptr;
    } else {
        o = d.Find(f.key);
    }
    if (std::holds_alternative<StreamDictionary R::*>(f.member)) {
        if (resolver == nullptr) return {};
        return (r.*std::get<StreamDictionary R::*>(f.member)).Read(d, *resolver);
    }
    if (o == nullptr) return f.missing.empty() ? Error() : Fail(f.missing);
    const auto wrong = [&](auto& field) -> Error {
        if (f.invalid.empty()) return {};
        field = std::remove_cvref_t<decltype(field)>{};
        return Fail(f.invalid);
    };
    const auto name = [&]() -> Error {  // checks a name against the values allowed
        const auto* n = o->Get<types::Name>();
        if (n == nullptr) return Fail(f.invalid);
        if (!f.values.empty() && !InValues(f.values, n->Text()))
            return Fail(f.mismatch.empty() ? f.invalid : f.mismatch);
        return {};
    };
    return std::visit(
        [&]<class M>(M m) -> Error {
            if constexpr (std::is_same_v<M, std::monostate>) {
                return name();
            } else {
                using T = std::remove_cvref_t<decltype(r.*m)>;
                T& v = r.*m;
                if constexpr (std::is_same_v<T, std::string>) {
                    if (f.as == As::Name || f.as == As::FontSubType) {
                        if (Error err = name()) {
                            v.clear();
                            return err;
                        }
                        v = o->Get<types::Name>()->Text();
                        return {};
                    }
                    const auto* s = o->Get<types::String>();
                    if (s == nullptr) return wrong(v);
                    v = f.as == As::Text ? DecodeText(s->Text()) : std::string(s->Text());
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    const auto* n = o->Get<Int>();
                    if (n == nullptr) return wrong(v);
                    v = n->value;
                } else if constexpr (std::is_same_v<T, double>) {
                    if (const auto* n = o->Get<Number>()) {
                        v = n->value;
                    } else if (const auto* i = o->Get<Int>()) {
                        v = static_cast<double>(i->value);
                    } else {
                        return wrong(v);
                    }
                } else if constexpr (std::is_same_v<T, bool>) {
                    const auto* b = o->Get<Boolean>();
                    if (b == nullptr) return wrong(v);
                    v = b->value;
                } else if constexpr (std::is_same_v<T, Date> || std::is_same_v<T, Reference> ||
                                     std::is_same_v<T, types::Dictionary>) {
                    const auto* x = o->Get<T>();
                    if (x == nullptr) return wrong(v);
                    v = *x;
                } else if constexpr (std::is_same_v<T, Array> || std::is_same_v<T, std::optional<Array>>) {
                    const auto* x = o->Get<Array>();
                    if (x == nullptr) return wrong(v);
                    v = *x;
                } else if constexpr (std::is_same_v<T, std::vector<Reference>>) {
                    const auto* a = o->Get<Array>();
                    if (a == nullptr) return wrong(v);
                    std::vector<Reference> refs;
                    refs.reserve(a->size());
                    for (const Object& e : *a) {
                        const auto* ref = e.Get<Reference>();
                        if (ref == nullptr) return wrong(v);
                        refs.push_back(*ref);
                    }
                    v = std::move(refs);
                } else if constexpr (std::is_same_v<T, Rectangle> || std::is_same_v<T, Object>) {
                    if constexpr (std::is_same_v<T, Object>) {
                        if (f.as != As::RectangleSlot) {
                            v = *o;
                            return {};
                        }
                    }
                    Rectangle rect;
                    if (const auto* x = o->Get<Rectangle>()) {
                        rect = *x;
                    } else if (const auto* a = o->Get<Array>()) {
                        if (Error err = rect.Read(*a)) return err;
                    } else {
                        return wrong(v);
                    }
                    v = rect;
                }
                return {};
            }
        },
        f.member);
}

}  // namespace detail

// Returns the dictionary the record writes, its entries in table order.
template <class R>
types::Dictionary FieldsDictionary(const R& r, std::span<const Field<R>> fields) {
    types::Dictionary d;
    detail::DictionarySink sink{d};
    const Bytes* bytes = nullptr;
    for (const Field<R>& f : fields) detail::Put(sink, r, f, bytes);
    return d;
}

// Appends the stream frame of bytes: "stream", a line feed, the bytes, a line feed, "endstream".
void AppendStreamFrame(std::string& out, const Bytes& bytes);

// Appends the PDF bytes of the record: the dictionary form of its entries (the bytes of the
// dictionary FieldsDictionary returns), then the stream frame when the record has bytes.
template <class R>
void AppendFields(const R& r, std::span<const Field<R>> fields, std::string& out) {
    detail::BytesSink sink{out};
    const Bytes* bytes = nullptr;
    out.append("<<\n");
    for (const Field<R>& f : fields) detail::Put(sink, r, f, bytes);
    out.append(">>\n");
    if (bytes != nullptr) AppendStreamFrame(out, *bytes);
}

// Fills r from d in table order; the first failing check ends Read, the fields before it filled.
// Without a resolver every entry is taken as found.
template <class R>
Error ReadFields(R& r, std::span<const Field<R>> fields, const types::Dictionary& d, const Resolver* resolver) {
    for (const Field<R>& f : fields) {
        if (!f.read) continue;
        if (Error err = detail::Take(r, f, d, resolver)) return err;
    }
    return {};
}

// Returns whether other holds an R whose fields equal those of r, compared in table order.
template <class R>
bool EqualFields(const R& r, std::span<const Field<R>> fields, const Object& other) {
    const R* o = other.Get<R>();
    if (o == nullptr) return false;
    for (const Field<R>& f : fields) {
        const bool same = std::visit(
            [&]<class M>(M m) {
                if constexpr (std::is_same_v<M, std::monostate>) {
                    return true;
                } else {
                    using T = std::remove_cvref_t<decltype(r.*m)>;
                    const T& a = r.*m;
                    const T& b = o->*m;
                    if constexpr (std::is_same_v<T, Date>) {
                        return a.unixMicros == b.unixMicros;
                    } else if constexpr (std::is_same_v<T, Rectangle>) {
                        return a.LLX == b.LLX && a.LLY == b.LLY && a.URX == b.URX && a.URY == b.URY;
                    } else if constexpr (std::is_same_v<T, Array> || std::is_same_v<T, types::Dictionary>) {
                        return Object(a).Equal(Object(b));
                    } else if constexpr (std::is_same_v<T, std::optional<Array>>) {
                        return a.has_value() == b.has_value() && (!a || Object(*a).Equal(Object(*b)));
                    } else if constexpr (std::is_same_v<T, Object>) {
                        return a.Equal(b);
                    } else if constexpr (std::is_same_v<T, StreamDictionary>) {
                        return a.Equal(Object(b));
                    } else if constexpr (std::is_same_v<T, Bytes>) {
                        const auto text = [](const Bytes& x) { return x ? std::string_view(*x) : std::string_view(); };
                        return a == b || text(a) == text(b);  // no bytes and empty bytes write the same
                    } else {
                        return a == b;
                    }
                }
            },
            f.member);
        if (!same) return false;
    }
    return true;
}

// Returns a copy of r whose references (other than number 0) and copyable values pass through map;
// texts, numbers, dates, rectangles and the stream bytes are taken over.
template <class R>
R CopyFields(const R& r, std::span<const Field<R>> fields, const ReferenceMap& map) {
    R c = r;
    for (const Field<R>& f : fields) {
        std::visit(
            [&]<class M>(M m) {
                if constexpr (!std::is_same_v<M, std::monostate>) {
                    using T = std::remove_cvref_t<decltype(c.*m)>;
                    T& v = c.*m;
                    if constexpr (std::is_same_v<T, Reference>) {
                        if (v.Number != 0) v = map(v);
                    } else if constexpr (std::is_same_v<T, std::vector<Reference>>) {
                        for (Reference& ref : v) {
                            if (ref.Number != 0) ref = map(ref);
                        }
                    } else if constexpr (std::is_same_v<T, Array> || std::is_same_v<T, types::Dictionary>) {
                        v = detail::CopyOf(v, map);
                    } else if constexpr (std::is_same_v<T, std::optional<Array>>) {
                        if (v) v = detail::CopyOf(*v, map);
                    } else if constexpr (std::is_same_v<T, Object>) {
                        v = v.Copy(map);
                    } else if constexpr (std::is_same_v<T, StreamDictionary>) {
                        v = *v.Copy(map).template Get<StreamDictionary>();
                    }
                }
            },
            f.member);
    }
    return c;
}

}  // namespace pdfcraft::types::internal
