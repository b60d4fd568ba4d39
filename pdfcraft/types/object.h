// object: the objects of the PDF syntax as one small value type, Object, over a closed family of kinds.
//
// Every kind writes itself in PDF syntax (ToRawBytes), compares with another object (Equal) and copies
// itself into another document with its references renumbered (Copy, the `copyable` operation).
// Short texts are held in place; arrays, dictionaries and longer texts share their payload between
// copies of an Object (copy on write), so an Object is 24 bytes and cheap to pass by value. Kinds defined elsewhere
// (streams, the typed dictionaries) derive from Record and are held by shared pointer; a holder may keep changing such
// a record, and its bytes are taken when it is written.
//
//   Dictionary page;
//   page.Set("Type", Name("Page"));
//   page.Set("Parent", Reference{2, 0});
//   page.Set("MediaBox", Rectangle{0, 0, 595.28, 841.89});
//   Object(page).ToRawBytes();   // "<<\n/Type /Page\n/Parent 2 0 R\n/MediaBox [0 0 595.28 841.89]\n>>\n"
//
// Dictionaries keep their entries in insertion order, so the bytes written are stable.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/log/errors/errors.h"

namespace pdfcraft::types {

using lib::log::errors::Error;
using lib::log::errors::Result;

class Object;

// The PDF null object.
struct Null {};

// A truth value, written "true" or "false".
struct Boolean {
    bool value = false;
};

// A signed 64-bit integer. Never Equal to a Number of the same value.
struct Int {
    std::int64_t value = 0;
};

// A real, written with at most six decimals and never an exponent (see AppendNumber).
struct Number {
    double value = 0;
};

// An indirect reference, written "12 0 R". Number 0 stands for no object and is never renumbered.
struct Reference {
    std::int64_t Number = 0;
    std::int64_t Generation = 0;
    friend bool operator==(const Reference&, const Reference&) = default;
};

namespace internal {
// Immutable bytes: up to 15 held in place, longer texts in one block shared by copies. The kinds of
// text below differ only in their kind.
template <class Tag>
class SharedText {
public:
    SharedText() noexcept { bytes_[kTag] = 0; }
    explicit SharedText(std::string_view text) {
        if (text.size() < kTag) {
            text.copy(bytes_, text.size());
            bytes_[kTag] = static_cast<char>(text.size());
        } else {
            Block* b = new Block{{1}, std::string(text)};
            std::memcpy(bytes_, &b, sizeof b);
            bytes_[kTag] = kLarge;
        }
    }
    SharedText(const SharedText& o) noexcept {
        std::memcpy(bytes_, o.bytes_, sizeof bytes_);
        if (Block* b = Large()) b->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText&& o) noexcept {
        std::memcpy(bytes_, o.bytes_, sizeof bytes_);
        o.bytes_[kTag] = 0;
    }
    SharedText& operator=(SharedText o) noexcept {
        Release();
        std::memcpy(bytes_, o.bytes_, sizeof bytes_);
        o.bytes_[kTag] = 0;
        return *this;
    }
    ~SharedText() { Release(); }

    // Returns the bytes.
    std::string_view Text() const {
        if (const Block* b = Large()) return b->text;
        return std::string_view(bytes_, static_cast<std::size_t>(bytes_[kTag]));
    }
    friend bool operator==(const SharedText& a, const SharedText& b) { return a.Text() == b.Text(); }

private:
    struct Block {
        std::atomic<std::size_t> refs;
        std::string text;
    };
    static constexpr std::size_t kTag = 15;
    static constexpr char kLarge = 16;

    Block* Large() const {
        if (bytes_[kTag] != kLarge) return nullptr;
        Block* b;
        std::memcpy(&b, bytes_, sizeof b);
        return b;
    }
    void Release() noexcept {
        if (Block* b = Large(); b != nullptr && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
    }

    char bytes_[16];
};
struct NameTag;
struct StringTag;
struct FilterTag;
struct FontSubTypeTag;
}  // namespace internal

// A name (without the solidus), taken as UTF-8.
using Name = internal::SharedText<internal::NameTag>;
// A byte string, written in the literal form.
using String = internal::SharedText<internal::StringTag>;
// The name of a stream filter; a kind of its own, never Equal to a Name.
using Filter = internal::SharedText<internal::FilterTag>;
// The name of a font's subtype; a kind of its own.
using FontSubType = internal::SharedText<internal::FontSubTypeTag>;

// A point in time with the offset of its time zone, written "(D:20240131120000+01'00')".
struct Date {
    static constexpr std::int64_t kZero = INT64_MIN;
    std::int64_t unixMicros = kZero;  // the instant
    std::int32_t offsetSeconds = 0;   // east of UTC positive
    // Returns the date of an instant in a zone offsetSeconds east of UTC.
    static Date At(std::chrono::sys_time<std::chrono::microseconds> instant, std::int32_t offsetSeconds);
    // Returns true for the unset date.
    bool IsZero() const { return unixMicros == kZero; }
};

// Maps a reference of the source document to the one that stands for it in the target (Copy).
using ReferenceMap = std::function<Reference(Reference)>;

// Replaces a Reference by the object it names and returns any other object unchanged; the file
// container is the implementation.
class Resolver {
public:
    virtual ~Resolver() = default;
    // Returns the object o names, or o itself when it is no Reference; an error for a missing object.
    virtual Result<Object> ResolveReference(const Object& o) const = 0;
};

// An object kind defined outside this file: the stream kinds and the typed dictionaries.
class Record {
public:
    virtual ~Record() = default;
    // Appends the PDF bytes of the record to out.
    virtual void AppendRawBytes(std::string& out) const = 0;
    // Returns whether other holds a record of the same kind with equal fields.
    virtual bool Equal(const Object& other) const = 0;
    // Returns a copy with every reference passed through map.
    virtual Object Copy(const ReferenceMap& map) const = 0;

    // Returns the PDF bytes of the record.
    std::string ToRawBytes() const {
        std::string out;
        AppendRawBytes(out);
        return out;
    }
};

// An ordered list of objects; copies share the elements until one of them is changed.
class Array {
public:
    Array() = default;
    Array(std::initializer_list<Object> items);
    explicit Array(std::vector<Object> items);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    const Object& operator[](std::size_t i) const;
    const Object* begin() const;
    const Object* end() const;
    // Appends o, which must not be empty (an array holds no empty slot).
    void push_back(Object o);
    // Replaces the element at i by o (not empty).
    void Set(std::size_t i, Object o);

private:
    std::vector<Object>& Own();
    std::shared_ptr<std::vector<Object>> items_;
};

// A map from names to objects in insertion order; copies share the entries until one is changed.
class Dictionary {
public:
    using Entry = std::pair<std::string, Object>;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);
    // Takes entries whose keys all differ, in their order (no value empty); built in one step, where
    // Set would look through the entries for each key.
    explicit Dictionary(std::vector<Entry> entries);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    const Entry* begin() const;
    const Entry* end() const;
    // Sets key to o (not empty); a key set again keeps its place and takes the new value.
    void Set(std::string_view key, Object o);
    // Removes key; returns whether it was there.
    bool Remove(std::string_view key);
    // Returns the value of key as stored (not resolved), or nullptr.
    const Object* Find(std::string_view key) const;
    // Returns the value of key after resolving it; nullopt when absent or when it names a missing
    // object (the resolver's error is dropped).
    std::optional<Object> GetValue(std::string_view key, const Resolver& resolver) const;

private:
    std::vector<Entry>& Own();
    std::shared_ptr<std::vector<Entry>> entries_;
};

// One PDF object, or the empty slot (default-constructed) where a field holds none.
class Object {
public:
    Object() = default;
    Object(Null v) : v_(v) {}
    Object(Boolean v) : v_(v) {}
    Object(Int v) : v_(v) {}
    Object(Number v) : v_(v) {}
    Object(Name v) : v_(std::move(v)) {}
    Object(String v) : v_(std::move(v)) {}
    Object(Filter v) : v_(std::move(v)) {}
    Object(FontSubType v) : v_(std::move(v)) {}
    Object(Reference v) : v_(v) {}
    Object(Date v) : v_(v) {}
    Object(Array v) : v_(std::move(v)) {}
    Object(Dictionary v) : v_(std::move(v)) {}
    // A record shared with its holder, who may still change it before it is written.
    Object(std::shared_ptr<const Record> r);
    // A record of its own.
    template <std::derived_from<Record> R>
    Object(R r) : v_(std::shared_ptr<const Record>(std::make_shared<const R>(std::move(r)))) {}

    // Returns true unless this is the empty slot.
    explicit operator bool() const { return v_.index() != 0; }

    // Returns the kind T held (a kind above or a Record type), or nullptr.
    template <class T>
    const T* Get() const {
        if constexpr (std::derived_from<T, Record>) {
            const auto* r = std::get_if<std::shared_ptr<const Record>>(&v_);
            return r ? dynamic_cast<const T*>(r->get()) : nullptr;
        } else {
            return std::get_if<T>(&v_);
        }
    }
    template <class T>
    bool Is() const {
        return Get<T>() != nullptr;
    }

    // Returns the PDF bytes of the object (empty for the empty slot).
    std::string ToRawBytes() const;
    // Appends the PDF bytes of the object to out.
    void AppendRawBytes(std::string& out) const;
    // Returns whether other is of the same kind and equal (two empty slots are equal).
    bool Equal(const Object& other) const;
    // Returns a copy whose references (other than number 0) are replaced by what map returns.
    Object Copy(const ReferenceMap& map) const;

private:
    using Storage = std::variant<std::monostate, Null, Boolean, Int, Number, Name, String, Filter, FontSubType,
                                 Reference, Date, Array, Dictionary, std::shared_ptr<const Record>>;
    Storage v_;
};

// The rectangle of four coordinates, written as the array [LLX LLY URX URY].
struct Rectangle final : Record {
    double LLX = 0, LLY = 0, URX = 0, URY = 0;

    Rectangle() = default;
    Rectangle(double llx, double lly, double urx, double ury) : LLX(llx), LLY(lly), URX(urx), URY(ury) {}
    // Fills the rectangle from four Int or Number elements (not resolved).
    Error Read(const Array& a);

    void AppendRawBytes(std::string& out) const override;
    bool Equal(const Object& other) const override;
    Object Copy(const ReferenceMap& map) const override;
};

// Appends the number form: six decimals correctly rounded, trailing zeros and point removed, no
// exponent; a value that is not finite is written 0.
void AppendNumber(std::string& out, double v);
// Writes the same form at p, which has room for NumberRoom(v) bytes; returns the end.
char* PutNumber(char* p, double v);
// Every form fits kNumberRoom bytes; those below 2^43 fit 24 (sign, 13 digits, point, 6 decimals).
inline constexpr std::size_t kNumberRoom = 340;
inline constexpr double kShortNumberBelow = 0x1p43;
inline std::size_t NumberRoom(double v) { return std::fabs(v) < kShortNumberBelow ? 24 : kNumberRoom; }
// Appends the decimal digits of v.
void AppendInt(std::string& out, std::int64_t v);
// Appends the name form of text: "/" and the UTF-8 text, with delimiters and bytes below "*" as #XX.
void AppendName(std::string& out, std::string_view text);
// Appends the literal-string form "(...)" of bytes.
void AppendLiteralString(std::string& out, std::string_view bytes);

}  // namespace pdfcraft::types
