#include "pdfcraft/parser/parser.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lib/log/errors/errors.h"
#include "pdfcraft/parser/internal/reader.h"
#include "pdfcraft/types/stream.h"

namespace pdfcraft::parser {

namespace errors = lib::log::errors;
using internal::Read;
using internal::readAny;
using internal::readWord;
using internal::trimLeftWhiteChars;
using pdffile::IndirectObject;
using pdffile::XRefTableEntry;
using pdffile::XRefTableSection;
using types::Dictionary;
using types::Int;
using types::Object;
using types::Reference;

namespace {

using Sections = std::vector<XRefTableSection>;

// Lengths found through the cross-reference data may lead to objects whose lengths are found the same
// way; such chains end here, as nesting does.
constexpr int kMaxChain = internal::kMaxNesting;
// A cross-reference stream's entries come from decoded data, which may be far larger than the file.
constexpr std::size_t kMaxXRefStreamEntries = std::size_t{1} << 21;
// Values read out of object streams in one parse, against a few kilobytes that inflate to an array of
// millions of numbers (24 bytes each): real files hold a few dozen per page.
constexpr std::size_t kMaxPackedValues = std::size_t{1} << 22;

Error Fail(std::string_view text) { return errors::Foreign(std::string(text)); }

template <class T>
Read<T> FailAt(std::string_view rest, std::string_view text) {
    return Read<T>{T{}, rest, Fail(text)};
}

// The rest after the first line end (LF, CR LF or a lone CR) of s, and the line before it.
std::pair<std::string_view, std::string_view> SplitLine(std::string_view s) {
    const std::size_t eol = s.find_first_of("\r\n");
    if (eol == std::string_view::npos) return {s, s.substr(s.size())};
    const std::size_t next = (s[eol] == '\r' && eol + 1 < s.size() && s[eol + 1] == '\n') ? eol + 2 : eol + 1;
    return {s.substr(0, eol), s.substr(next)};
}

std::int64_t IntOrZero(std::string_view word) {
    std::int64_t v = 0;
    return internal::parseInt(word, v) ? v : 0;
}

// One object taken out of an object stream.
struct Packed {
    std::int64_t number = 0;
    Object value;
};

// The state of one parse.
class Scan {
public:
    Scan(std::string_view input, pdffile::File& file) : input_(input), file_(file) {}

    Error Run() {
        // Header.
        const std::string_view first = SplitLine(input_).first;
        if (first.size() <= 4 || !first.starts_with("%PDF-")) return Fail("file does not have %PDF- prefix");
        double version = 0;
        const std::string_view v = first.substr(5);
        if (std::from_chars(v.data(), v.data() + v.size(), version).ec != std::errc{}) version = 0;
        if (!(version > 0)) return Fail("file does not have valid PDF version number");
        file_.Version = version;

        // The cross-reference data at startxref, for the lengths given by reference.
        const std::size_t at = input_.rfind("startxref");
        if (at == std::string_view::npos) return Fail("startxref not found");
        const auto offset = internal::readValue(input_.substr(at + 9));
        const auto* start = offset.value.Get<Int>();
        if (offset.err || start == nullptr || start->value < 0 ||
            static_cast<std::uint64_t>(start->value) >= input_.size())
            return Fail("startxref value invalid ");
        const std::string_view xref = input_.substr(static_cast<std::size_t>(start->value));
        if (auto table = readXRef(xref); !table.err) {
            sections_ = std::move(table.value);
        } else {
            auto stream = readXRefObj(xref);
            if (stream.trailer) UseTrailer(*stream.trailer);
            if (!stream.err) sections_ = std::move(stream.sections);
        }

        // Every object of the file, in file order.
        std::string_view rest = input_;
        while (!rest.empty()) {
            if (rest.starts_with("%%EOF")) {
                rest.remove_prefix(5);
            } else if (rest[0] == '%') {
                rest = internal::readComment(rest).rest;
            } else if (rest.starts_with("xref")) {
                auto table = readXRef(rest);
                if (table.err) return table.err;
                rest = table.rest;
            } else if (rest.starts_with("trailer")) {
                auto trailer = readTrailer(rest);
                if (!trailer.err) {
                    UseTrailer(trailer.value);
                } else if (file_.Root.Number == 0) {
                    return trailer.err;
                }
                rest = trailer.rest;
            } else if (rest.starts_with("startxref")) {
                auto value = internal::readValue(rest.substr(9));
                if (value.err) return value.err;
                rest = value.rest;
            } else if (internal::IsWhite(rest[0])) {
                rest.remove_prefix(1);
            } else {
                const std::size_t objectOffset = Offset(rest);
                auto o = readObject(rest, true, 0);
                if (o.err) return o.err;
                if (o.value.Generation == 0) lastDirect_[o.value.Number] = objectOffset;
                read_.push_back({objectOffset, file_.GetObjects().size()});
                file_.AddIndirectObject(o.value.Number, o.value.Generation, std::move(o.value.Data));
                rest = o.rest;
            }
        }

        // The objects kept in object streams, in file order; a definition later in the file than the
        // stream holding an object stays in force.
        for (const auto& [streamOffset, index] : read_) {
            const Object stream = file_.GetObjects()[index].Data;
            auto packed = unpackObjectStreams(stream);
            if (!packed) return packed.error();
            for (Packed& p : *packed) {
                const auto later = lastDirect_.find(p.number);
                if (later != lastDirect_.end() && later->second > streamOffset) continue;
                file_.AddIndirectObject(p.number, 0, std::move(p.value));
            }
        }
        return {};
    }

private:
    std::size_t Offset(std::string_view rest) const { return static_cast<std::size_t>(rest.data() - input_.data()); }

    void UseTrailer(const pdffile::Trailer& t) {
        file_.Root = t.Root;
        file_.Info = t.Info;
        file_.ID = t.ID;
    }

    // An indirect object at the start of rest; the lengths of streams given by reference to objects
    // not read yet are found through the cross-reference sections when withSections is set.
    Read<IndirectObject> readObject(std::string_view rest, bool withSections, int depth) {
        const auto number = readWord(rest);
        const auto generation = readWord(number.rest);
        const auto keyword = readWord(generation.rest);
        if (keyword.value != "obj") return FailAt<IndirectObject>(rest, "error parsing object header");
        IndirectObject out;
        if (!internal::parseInt(number.value, out.Number) || out.Number < 1 ||
            !internal::parseInt(generation.value, out.Generation) || out.Generation < 0)
            return FailAt<IndirectObject>(rest, "object header invalid");
        auto value = readAny(keyword.rest);
        if (value.err) return {{}, value.rest, std::move(value.err)};
        out.Data = std::move(value.value);
        rest = trimLeftWhiteChars(value.rest);

        if (rest.starts_with("stream")) {
            const std::string_view data = SplitLine(rest.substr(6)).second;
            const auto* dict = out.Data.Get<Dictionary>();
            if (dict == nullptr) return FailAt<IndirectObject>(rest, "stream does not have dictionary");
            const Object* lengthEntry = dict->Find("Length");
            if (lengthEntry == nullptr) return FailAt<IndirectObject>(rest, "stream dictionary does not have length");
            Object length = *lengthEntry;
            if (const auto* ref = length.Get<Reference>()) {
                auto found = file_.GetObject(*ref);
                if (!found) found = findObject(*ref, withSections, Offset(rest), depth + 1);
                if (!found) return {{}, rest, found.error()};
                length = std::move(*found);
            }
            const auto* n = length.Get<Int>();
            if (n == nullptr) return FailAt<IndirectObject>(rest, "stream dictionary Length invalid");
            if (n->value < 0 || static_cast<std::uint64_t>(n->value) > data.size())
                return FailAt<IndirectObject>(rest, "stream length invalid");
            const auto size = static_cast<std::size_t>(n->value);
            out.Data = types::StreamObject(std::move(out.Data), std::string(data.substr(0, size)));
            rest = trimLeftWhiteChars(data.substr(size));
            if (!rest.starts_with("endstream")) return FailAt<IndirectObject>(rest, "unterminated stream");
            rest = trimLeftWhiteChars(rest.substr(9));
        }
        if (!rest.starts_with("endobj")) return FailAt<IndirectObject>(rest, "unterminated object");
        return {std::move(out), rest.substr(6), {}};
    }

    // The object ref names, found through the cross-reference sections: in an object stream, or read
    // at its offset when that lies at or after from.
    Result<Object> findObject(Reference ref, bool withSections, std::size_t from, int depth) {
        if (depth > kMaxChain) return std::unexpected(Fail("reference chain too long"));
        if (!withSections) return std::unexpected(pdffile::NotFound(ref));
        for (const XRefTableSection& section : sections_) {
            if (ref.Number < section.Start || ref.Number - section.Start >= section.Count) continue;
            const auto i = static_cast<std::size_t>(ref.Number - section.Start);
            if (i >= section.Entries.size()) continue;
            const XRefTableEntry& entry = section.Entries[i];
            if (entry.Generation != ref.Generation) continue;
            if (entry.StoredInCompressStreamNo > 0) {
                auto packed = packedObjects(entry.StoredInCompressStreamNo, from, depth + 1);
                if (!packed) return std::unexpected(packed.error());
                for (const Packed& p : **packed)
                    if (p.number == ref.Number) return p.value;
                continue;
            }
            if (entry.Start < 0 || static_cast<std::uint64_t>(entry.Start) < from ||
                static_cast<std::uint64_t>(entry.Start) >= input_.size())
                continue;
            auto o = readObject(input_.substr(static_cast<std::size_t>(entry.Start)), true, depth + 1);
            if (o.err) return std::unexpected(o.err);
            if (o.value.Number == ref.Number && o.value.Generation == ref.Generation) return std::move(o.value.Data);
        }
        return std::unexpected(pdffile::NotFound(ref));
    }

    // The objects of object stream number, read once for all the lengths found in it.
    Result<const std::vector<Packed>*> packedObjects(std::int64_t number, std::size_t from, int depth) {
        if (auto it = packed_.find(number); it != packed_.end()) return &it->second;
        auto stream = file_.GetObject({number, 0});
        if (!stream) stream = findObject({number, 0}, true, from, depth);
        if (!stream) return std::unexpected(stream.error());
        auto objects = unpackObjectStreams(*stream);
        if (!objects) return std::unexpected(objects.error());
        return &packed_.emplace(number, std::move(*objects)).first->second;
    }

    // Reads a classic cross-reference table.
    Read<Sections> readXRef(std::string_view rest) {
        rest = trimLeftWhiteChars(rest);
        if (!rest.starts_with("xref")) return FailAt<Sections>(rest, "value is not a n xref table");
        rest = trimLeftWhiteChars(rest.substr(4));
        Sections out;
        while (true) {
            if (rest.empty()) return FailAt<Sections>(rest, "unexpected end of xref table");
            if (rest[0] < '0' || rest[0] > '9') return {std::move(out), rest, {}};
            const auto [line, entries] = SplitLine(rest);
            std::string_view words[3];
            int count = 0;
            for (std::string_view l = line; count < 3;) {
                auto w = readWord(l);
                if (w.value.empty()) break;
                words[count++] = w.value;
                l = w.rest;
            }
            XRefTableSection section{IntOrZero(words[0]), IntOrZero(words[1]), {}};
            if (count != 2 || section.Start < 0 || section.Count < 0 ||
                static_cast<std::uint64_t>(section.Count) > entries.size() / 20)
                return FailAt<Sections>(rest, "invalid xref table section start");
            section.Entries.reserve(static_cast<std::size_t>(section.Count));
            for (std::int64_t k = 0; k < section.Count; ++k) {
                const std::string_view e = entries.substr(static_cast<std::size_t>(k) * 20, 20);
                XRefTableEntry entry;
                entry.Start = LeadingDigits(e.substr(0, 10));
                entry.Generation = LeadingDigits(e.substr(11, 5));
                entry.Free = e[17] == 'f';
                section.Entries.push_back(entry);
            }
            rest = entries.substr(static_cast<std::size_t>(section.Count) * 20);
            out.push_back(std::move(section));
        }
    }

    static std::int64_t LeadingDigits(std::string_view s) {
        std::int64_t v = 0;
        for (const char c : s) {
            if (c < '0' || c > '9') break;
            v = v * 10 + (c - '0');
        }
        return v;
    }

    struct XRefStream {
        std::optional<pdffile::Trailer> trailer;
        Sections sections;
        Error err;
    };

    // Reads a cross-reference stream; its dictionary read as a trailer is kept even when its entries
    // fail.
    XRefStream readXRefObj(std::string_view rest) {
        XRefStream out;
        auto o = readObject(rest, false, 0);
        if (o.err) return {{}, {}, o.err};
        const auto* stream = o.value.Data.Get<types::StreamObject>();
        const auto* dict = stream ? stream->Dictionary.Get<Dictionary>() : nullptr;
        if (dict == nullptr) return {{}, {}, Fail("value is not a n xref table")};
        pdffile::Trailer trailer;
        if (Error err = trailer.Read(*dict, file_)) return {{}, {}, err};
        out.trailer = trailer;
        auto data = stream->Decode(file_);
        if (!data) return {out.trailer, {}, data.error()};

        types::Array index{Int{0}, Int{trailer.Size}};
        if (const Object* i = dict->Find("Index")) {
            const auto* a = i->Get<types::Array>();
            if (a == nullptr) return {out.trailer, {}, Fail("index in xref dictionary not valid")};
            index = *a;
        }
        const Object* wEntry = dict->Find("W");
        const auto* w = wEntry ? wEntry->Get<types::Array>() : nullptr;
        if (w == nullptr || !std::all_of(w->begin(), w->end(), [](const Object& e) { return e.Is<Int>(); }))
            return {out.trailer, {}, Fail("W in xref dictionary not valid")};
        if (w->size() != 3) return {out.trailer, {}, Fail("W in xref dictionary does not have length 3")};
        std::size_t widths[3];
        for (std::size_t k = 0; k < 3; ++k) {
            const std::int64_t width = (*w)[k].Get<Int>()->value;
            // Fields wider than 64 bits cannot be held, and entries of no bytes at all would never end.
            if (width < 0 || width > 8) return {out.trailer, {}, Fail("W in xref dictionary not valid")};
            widths[k] = static_cast<std::size_t>(width);
        }
        const std::size_t entrySize = widths[0] + widths[1] + widths[2];
        if (entrySize == 0) return {out.trailer, {}, Fail("W in xref dictionary not valid")};
        if (index.size() % 2 != 0 ||
            !std::all_of(index.begin(), index.end(), [](const Object& e) { return e.Is<Int>(); }))
            return {out.trailer, {}, Fail("index in xref dictionary not valid")};

        std::string_view bytes = *data;
        const auto field = [&](std::size_t width) {
            std::uint64_t v = 0;
            for (std::size_t k = 0; k < width; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[k]);
            bytes.remove_prefix(width);
            return static_cast<std::int64_t>(v);
        };
        std::size_t entries = 0;
        for (std::size_t p = 0; p < index.size(); p += 2) {
            XRefTableSection section{index[p].Get<Int>()->value, index[p + 1].Get<Int>()->value, {}};
            if (section.Count < 0) return {out.trailer, {}, Fail("index in xref dictionary not valid")};
            for (std::int64_t k = 0; k < section.Count; ++k) {
                if (bytes.size() < entrySize) return {out.trailer, {}, Fail("xref stream valid")};
                if (++entries > kMaxXRefStreamEntries) return {out.trailer, {}, Fail("xref stream too large")};
                // A type field of no bytes means type 1, as ISO 32000-1 gives it.
                const std::int64_t type = widths[0] == 0 ? 1 : field(widths[0]);
                const std::int64_t second = field(widths[1]), third = field(widths[2]);
                XRefTableEntry entry;
                switch (type) {
                    case 0:
                        entry.Free = true;
                        entry.Generation = third;
                        break;
                    case 1:
                        entry.Start = second;
                        entry.Generation = third;
                        break;
                    case 2:
                        entry.StoredInCompressStreamNo = second;
                        entry.StoredInCompressStreamIndex = third;
                        break;
                    default:
                        return {out.trailer, {}, Fail("invalid entry type in xref stream")};
                }
                section.Entries.push_back(entry);
            }
            out.sections.push_back(std::move(section));
        }
        return out;
    }

    Read<pdffile::Trailer> readTrailer(std::string_view rest) {
        rest = trimLeftWhiteChars(rest);
        if (!rest.starts_with("trailer")) return FailAt<pdffile::Trailer>(rest, "value is not a trailer");
        auto d = internal::readDictionary(trimLeftWhiteChars(rest.substr(7)));
        if (d.err) return {{}, d.rest, std::move(d.err)};
        pdffile::Trailer t;
        if (Error err = t.Read(d.value, file_)) return {{}, d.rest, std::move(err)};
        return {std::move(t), d.rest, {}};
    }

    // The objects an object stream holds; none for any other object.
    Result<std::vector<Packed>> unpackObjectStreams(const Object& o) {
        std::vector<Packed> out;
        const auto* stream = o.Get<types::StreamObject>();
        const auto* dict = stream ? stream->Dictionary.Get<Dictionary>() : nullptr;
        types::ObjectStreamDictionary header;
        if (dict == nullptr || header.Read(*dict, file_)) return out;
        auto data = stream->Decode(file_);
        if (!data) return std::unexpected(data.error());

        // N comes from the file: the pairs must be in the data, so it bounds nothing allocated ahead.
        std::string_view rest = *data;
        std::vector<std::int64_t> numbers;
        for (std::int64_t k = 0; k < header.N; ++k) {
            auto number = readAny(rest, 0, &packedValues_);
            if (number.err) return std::unexpected(number.err);
            auto offset = readAny(number.rest, 0, &packedValues_);
            if (offset.err) return std::unexpected(offset.err);
            const auto* n = number.value.Get<Int>();
            if (n == nullptr || n->value < 1 || !offset.value.Is<Int>())
                return std::unexpected(Fail("object stream header invalid"));
            numbers.push_back(n->value);
            rest = offset.rest;
        }
        out.reserve(numbers.size());
        for (const std::int64_t number : numbers) {
            if (trimLeftWhiteChars(rest).empty()) break;
            auto value = readAny(rest, 0, &packedValues_);
            if (value.err) return std::unexpected(value.err);
            out.push_back({number, std::move(value.value)});
            rest = value.rest;
        }
        return out;
    }

    std::string_view input_;
    pdffile::File& file_;
    Sections sections_;
    std::vector<std::pair<std::size_t, std::size_t>> read_;         // offset and place in file_ of each object read
    std::unordered_map<std::int64_t, std::size_t> lastDirect_;      // per number, the last offset defining it
    std::unordered_map<std::int64_t, std::vector<Packed>> packed_;  // object streams unpacked for lengths
    std::size_t packedValues_ = kMaxPackedValues;                   // left to read from object streams
};

// What one walk of the page tree has met.
struct Walk {
    std::set<std::pair<std::int64_t, std::int64_t>> seen;  // every node once
    std::size_t inherited = 0;                             // entries copied into kids
    std::vector<types::Page> pages;
};

// Entries one walk may copy from nodes into their kids: a few per page in real files, so enough for
// some 100,000 pages.
constexpr std::size_t kMaxInherited = std::size_t{1} << 20;

// Appends the pages under node, depth first.
Error CollectPages(pdffile::File& file, const Dictionary& node, int depth, Walk& walk) {
    if (depth > internal::kMaxNesting) return Fail("page tree nested too deeply");
    const Object* type = node.Find("Type");
    if (type == nullptr) return Fail("page tree item does not have Type");
    const auto* name = type->Get<types::Name>();
    if (name == nullptr) return Fail("page tree item Type is not Name");
    if (name->Text() == "Page") {
        types::Page page;
        if (Error err = page.Read(node, file)) return err;
        walk.pages.push_back(std::move(page));
        return {};
    }
    if (name->Text() != "Pages") return Fail("unknown page tree item type " + std::string(name->Text()));
    types::PageTreeNode tree;
    if (Error err = tree.Read(node)) return err;
    for (const Reference& kid : tree.Kids) {
        if (!walk.seen.insert({kid.Number, kid.Generation}).second) return Fail("page tree has a cycle");
        auto o = file.GetObject(kid);
        if (!o) return o.error();
        const auto* kidDict = o->Get<Dictionary>();
        if (kidDict == nullptr) return Fail("kid object is not a dictionary");
        // The node's entries count for every page below it: the kid in the file receives those it
        // lacks. Not the entries that place the node in the tree: a page holding Kids reads as a node,
        // and the file written again would loop.
        std::unordered_set<std::string_view> has;
        for (const auto& entry : *kidDict) has.insert(entry.first);
        std::vector<Dictionary::Entry> entries(kidDict->begin(), kidDict->end());
        for (const auto& entry : node) {
            if (entry.first == "Kids" || entry.first == "Count" || entry.first == "Parent") continue;
            if (!has.contains(entry.first)) entries.push_back(entry);
        }
        // A node of many entries over many kids would otherwise copy them into each.
        walk.inherited += entries.size() - kidDict->size();
        if (walk.inherited > kMaxInherited) return Fail("page tree too large");
        Dictionary merged = *kidDict;
        if (entries.size() != kidDict->size()) {
            merged = Dictionary(std::move(entries));
            (void)file.ReplaceObject(kid, merged);
        }
        if (Error err = CollectPages(file, merged, depth + 1, walk)) return err;
    }
    return {};
}

}  // namespace

Result<Parser> Parser::New(std::string_view data) {
    Parser p;
    p.file_ = std::make_unique<pdffile::File>();
    if (Error err = Scan(data, *p.file_).Run()) return std::unexpected(err);
    return p;
}

Result<types::DocumentCatalog> Parser::GetCatalog() const {
    auto o = file_->GetObject(file_->Root);
    if (!o) return std::unexpected(o.error());
    const auto* d = o->Get<Dictionary>();
    if (d == nullptr) return std::unexpected(Fail("catalog invalid"));
    types::DocumentCatalog catalog;
    if (Error err = catalog.Read(*d)) return std::unexpected(err);
    return catalog;
}

Error Parser::WalkPages() {
    if (pages_) return {};
    auto catalog = GetCatalog();
    if (!catalog) return catalog.error();
    auto root = file_->GetObject(catalog->Pages);
    if (!root) return root.error();
    const auto* d = root->Get<Dictionary>();
    if (d == nullptr) return Fail("catalog pages is not a dictionary");
    Walk walk;
    walk.seen.insert({catalog->Pages.Number, catalog->Pages.Generation});
    if (Error err = CollectPages(*file_, *d, 0, walk)) return err;
    pages_ = std::move(walk.pages);
    return {};
}

Result<std::vector<types::Page>> Parser::GetAllPages() {
    if (Error err = WalkPages()) return std::unexpected(err);
    return *pages_;
}

Result<types::Page> Parser::GetPage(std::int64_t n) {
    if (n < 1) return std::unexpected(Fail("invalid page no"));
    if (Error err = WalkPages()) return std::unexpected(err);
    if (static_cast<std::uint64_t>(n) > pages_->size()) return std::unexpected(Fail("invalid page no"));
    return (*pages_)[static_cast<std::size_t>(n - 1)];
}

Result<types::InformationDictionary> Parser::Info() const {
    auto o = file_->GetObject(file_->Info);
    if (!o) return std::unexpected(o.error());
    const auto* d = o->Get<Dictionary>();
    if (d == nullptr) return std::unexpected(Fail("info is not a dictionary"));
    types::InformationDictionary info;
    if (Error err = info.Read(*d, *file_)) return std::unexpected(err);
    return info;
}

}  // namespace pdfcraft::parser
