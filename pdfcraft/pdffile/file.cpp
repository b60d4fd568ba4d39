#include "pdfcraft/pdffile/file.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace pdfcraft::pdffile {

namespace errors = lib::log::errors;
using types::Object;
using types::Reference;

namespace {

// Offsets and generations must fit the ten and five digits of a cross-reference entry.
constexpr std::int64_t kMaxOffset = 9'999'999'999;
constexpr std::int64_t kMaxGeneration = 65535;

bool IsWhiteSpace(char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

void AppendObjectHead(std::string& out, std::int64_t number, std::int64_t generation) {
    char buf[56];
    char* p = std::to_chars(buf, buf + 20, number).ptr;
    *p++ = ' ';
    p = std::to_chars(p, p + 20, generation).ptr;
    std::memcpy(p, " obj\n", 5);
    out.append(buf, static_cast<std::size_t>(p + 5 - buf));
}

// Closes a frame whose object bytes start at position start of out.
void AppendObjectTail(std::string& out, std::size_t start) {
    if (out.size() > start && !IsWhiteSpace(out.back())) out.push_back('\n');
    out.append("endobj\n");
}

// Writes v as exactly digits decimal digits with leading zeros; WriteTo keeps v in range, and an entry
// stays 20 bytes whatever it is given.
void AppendPadded(char* p, std::int64_t v, int digits) {
    std::uint64_t u = static_cast<std::uint64_t>(v < 0 ? 0 : v);
    if (digits == 5) u %= 100'000;
    if (digits == 10) u %= 10'000'000'000;
    char buf[20];
    const char* end = std::to_chars(buf, buf + sizeof buf, u).ptr;
    const auto n = static_cast<int>(end - buf);
    std::memset(p, '0', static_cast<std::size_t>(digits - n));
    std::memcpy(p + digits - n, buf, static_cast<std::size_t>(n));
}

void AppendSectionHead(std::string& out, std::int64_t start, std::int64_t count) {
    types::AppendInt(out, start);
    out.push_back(' ');
    types::AppendInt(out, count);
    out.push_back('\n');
}

}  // namespace

Error NotFound(Reference ref) {
    return errors::Foreign(fmt::format("object {}/{} not found", ref.Number, ref.Generation));
}

WriteResult StringWriter::Write(std::string_view data) {
    out_.append(data);
    return {static_cast<std::int64_t>(data.size()), {}};
}

// ---- frames and cross-reference records

void RawIndirectObject::AppendRawBytes(std::string& out) const {
    AppendObjectHead(out, Number, Generation);
    const std::size_t start = out.size();
    out.append(Data);
    AppendObjectTail(out, start);
}

std::string RawIndirectObject::ToRawBytes() const {
    std::string out;
    AppendRawBytes(out);
    return out;
}

void XRefTableEntry::AppendRawBytes(std::string& out) const {
    char e[20];
    AppendPadded(e, Start, 10);
    e[10] = ' ';
    AppendPadded(e + 11, Generation, 5);
    e[16] = ' ';
    e[17] = Free ? 'f' : 'n';
    e[18] = ' ';
    e[19] = '\n';
    out.append(e, sizeof e);
}

std::string XRefTableEntry::ToRawBytes() const {
    std::string out;
    AppendRawBytes(out);
    return out;
}

void XRefTableSection::AppendRawBytes(std::string& out) const {
    if (Entries.empty()) return;
    AppendSectionHead(out, Start, Count);
    for (const XRefTableEntry& e : Entries) e.AppendRawBytes(out);
}

std::string XRefTableSection::ToRawBytes() const {
    std::string out;
    AppendRawBytes(out);
    return out;
}

void XRefTable::AppendRawBytes(std::string& out) const {
    out.append("xref\n");
    for (const XRefTableSection& s : Sections) s.AppendRawBytes(out);
}

std::string XRefTable::ToRawBytes() const {
    std::string out;
    AppendRawBytes(out);
    return out;
}

// ---- trailer

void Trailer::AppendRawBytes(std::string& out) const {
    types::Dictionary d;
    d.Set("Size", types::Int{Size});
    d.Set("Root", Root);
    if (Prev.value != 0) d.Set("Prev", Prev);
    if (Encrypt) d.Set("Encrypt", Encrypt);
    if (Info.Number > 0) d.Set("Info", Info);
    if (!ID[0].Text().empty() || !ID[1].Text().empty()) d.Set("ID", types::Array{ID[0], ID[1]});
    out.append("trailer\n");
    Object(std::move(d)).AppendRawBytes(out);
}

std::string Trailer::ToRawBytes() const {
    std::string out;
    AppendRawBytes(out);
    return out;
}

Error Trailer::Read(const types::Dictionary& d, const types::Resolver& resolver) {
    Trailer t;
    const auto size = d.GetValue("Size", resolver);
    if (!size) return errors::Foreign("trailer missing Size");
    if (!size->Is<types::Int>()) return errors::Foreign("trailer field Size invalid");
    t.Size = size->Get<types::Int>()->value;
    if (const auto prev = d.GetValue("Prev", resolver)) {
        if (!prev->Is<types::Int>()) return errors::Foreign("trailer field Prev invalid");
        t.Prev = *prev->Get<types::Int>();
    }
    const Object* root = d.Find("Root");
    if (root == nullptr) return errors::Foreign("trailer missing Root");
    if (!root->Is<Reference>()) return errors::Foreign("trailer field Root invalid");
    t.Root = *root->Get<Reference>();
    if (auto encrypt = d.GetValue("Encrypt", resolver)) t.Encrypt = std::move(*encrypt);
    if (const Object* info = d.Find("Info")) {
        if (!info->Is<Reference>()) return errors::Foreign("trailer field Info invalid");
        t.Info = *info->Get<Reference>();
    }
    if (const auto id = d.GetValue("ID", resolver)) {
        const auto* a = id->Get<types::Array>();
        if (a == nullptr || a->size() != 2 || !(*a)[0].Is<types::String>() || !(*a)[1].Is<types::String>()) {
            return errors::Foreign("trailer field ID invalid");
        }
        t.ID = {*(*a)[0].Get<types::String>(), *(*a)[1].Get<types::String>()};
    }
    *this = std::move(t);
    return {};
}

// ---- File

std::uint64_t File::NextSerial() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

Reference File::AddObject(Object o) {
    const Reference ref{maxNumber_ + 1, 0};
    AddIndirectObject(ref.Number, ref.Generation, std::move(o));
    return ref;
}

void File::AddIndirectObject(std::int64_t number, std::int64_t generation, Object o) {
    objects_.push_back(IndirectObject{number, generation, std::move(o)});
    // Only a number not above all others can repeat one; files numbered as they are made never do.
    if (objects_.size() > 1 && number <= maxNumber_) maybeDuplicates_ = true;
    maxNumber_ = std::max(maxNumber_, number);
    if (indexed_) IndexAt(objects_.size() - 1);
}

// Enters the object at i into the index; a later object under a number and generation wins.
void File::IndexAt(std::size_t i) const {
    Generations& gens = index_[objects_[i].Number];
    auto it = std::find_if(gens.begin(), gens.end(), [&](const auto& g) { return g.first == objects_[i].Generation; });
    if (it == gens.end()) {
        gens.emplace_back(objects_[i].Generation, i);
    } else {
        it->second = i;
    }
}

const std::unordered_map<std::int64_t, File::Generations>& File::Index() const {
    if (!indexed_) {
        index_.clear();
        for (std::size_t i = 0; i < objects_.size(); ++i) IndexAt(i);
        indexed_ = true;
    }
    return index_;
}

std::ptrdiff_t File::Find(std::int64_t number, std::int64_t generation) const {
    const auto& index = Index();
    const auto it = index.find(number);
    if (it == index.end() || generation < 0) return -1;
    for (const auto& [gen, pos] : it->second) {
        if (gen == generation) return static_cast<std::ptrdiff_t>(pos);
    }
    return -1;
}

Result<Object> File::GetObject(Reference ref) const {
    const std::ptrdiff_t pos = Find(ref.Number, ref.Generation);
    if (pos < 0) return std::unexpected(NotFound(ref));
    return objects_[static_cast<std::size_t>(pos)].Data;
}

Error File::ReplaceObject(Reference ref, Object o) {
    const std::ptrdiff_t pos = Find(ref.Number, ref.Generation);
    if (pos < 0) return NotFound(ref);
    objects_[static_cast<std::size_t>(pos)].Data = std::move(o);
    return {};
}

Result<Object> File::ResolveReference(const Object& o) const {
    if (const auto* ref = o.Get<Reference>()) return GetObject(*ref);
    return o;
}

WriteResult File::WriteTo(ByteWriter& w) const {
    if (Version == 0) return {0, errors::Foreign("no pdf version set")};
    for (const IndirectObject& o : objects_) {
        if (o.Number < 1 || o.Generation < 0 || o.Generation > kMaxGeneration) {
            return {0, errors::Foreign(fmt::format("object {}/{} cannot be written", o.Number, o.Generation))};
        }
    }

    // The file goes out in chunks, so a large one is never held twice.
    constexpr std::size_t kChunk = 1 << 16;
    std::string out;
    out.reserve(kChunk + 4096);
    WriteResult done;
    const auto offset = [&] { return done.n + static_cast<std::int64_t>(out.size()); };
    const auto flush = [&] {
        const WriteResult r = w.Write(out);
        done.n += r.n;
        done.err = r.err;
        out.clear();
        return !r.err;
    };

    out.append("%PDF-");
    char version[32];
    out.append(version,
               static_cast<std::size_t>(std::to_chars(version, version + sizeof version, Version).ptr - version));
    out.append("\n%\xFA\xFB\xFC\xFD\n");

    XRefTable table;
    table.Sections.push_back({0, 1, {XRefTableEntry{0, kMaxGeneration, true}}});
    table.Sections.back().Entries.reserve(objects_.size() + 1);  // one section for a file numbered as made
    Trailer trailer;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        const IndirectObject& o = objects_[i];
        if (maybeDuplicates_ && Find(o.Number, o.Generation) != static_cast<std::ptrdiff_t>(i))
            continue;  // replaced later
        XRefTableSection* section = &table.Sections.back();
        if (o.Number != section->Start + section->Count) {
            table.Sections.push_back({o.Number, 0, {}});
            section = &table.Sections.back();
        }
        section->Entries.push_back({offset(), o.Generation, false});
        ++section->Count;
        trailer.Size = std::max(trailer.Size, o.Number + 1);

        AppendObjectHead(out, o.Number, o.Generation);
        const std::size_t start = out.size();
        o.Data.AppendRawBytes(out);
        AppendObjectTail(out, start);
        if (out.size() >= kChunk && !flush()) return done;
    }
    const std::int64_t xrefOffset = offset();
    if (xrefOffset > kMaxOffset) {
        flush();
        return {done.n, errors::Foreign("file too large for a cross-reference table")};
    }
    out.append("xref\n");  // as XRefTable writes it, in chunks
    for (const XRefTableSection& s : table.Sections) {
        if (s.Entries.empty()) continue;
        AppendSectionHead(out, s.Start, s.Count);
        for (const XRefTableEntry& e : s.Entries) {
            e.AppendRawBytes(out);
            if (out.size() >= kChunk && !flush()) return done;
        }
    }

    trailer.Root = Root;
    trailer.Info = Info;
    trailer.ID = ID;
    trailer.AppendRawBytes(out);
    out.append("startxref\n");
    types::AppendInt(out, xrefOffset);
    out.append("\n%%EOF\n");
    flush();
    return done;
}

}  // namespace pdfcraft::pdffile
