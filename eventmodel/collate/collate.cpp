#include "eventmodel/collate/collate.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace eventmodel::collate {

namespace {

// One prototype per language tag, made on first use and kept for the life of the process; callers get
// clones, since a collator keeps working buffers of its own.
class Prototypes {
public:
    std::expected<std::unique_ptr<icu::Collator>, std::string> CloneFor(std::string_view tag) {
        std::lock_guard lock(mu_);
        auto it = byTag_.find(tag);
        if (it == byTag_.end()) {
            auto made = Make(tag);
            if (!made) return std::unexpected(std::move(made.error()));
            it = byTag_.emplace(std::string(tag), std::move(*made)).first;
        }
        std::unique_ptr<icu::Collator> c(it->second->clone());
        if (!c) return std::unexpected(std::string("collator: out of memory"));
        return c;
    }

private:
    static std::expected<std::unique_ptr<icu::Collator>, std::string> Make(std::string_view tag) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale =
            icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
        if (U_FAILURE(status)) {
            // A tag ICU cannot read at all gets the root order, as an unknown language does.
            status = U_ZERO_ERROR;
            locale = icu::Locale::getRoot();
        }
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !c) {
            return std::unexpected("collator for \"" + std::string(tag) + "\": " + u_errorName(status));
        }
        // Secondary strength: base letters and accents count, letter case does not.
        c->setStrength(icu::Collator::SECONDARY);
        return c;
    }

    std::mutex mu_;
    std::map<std::string, std::unique_ptr<icu::Collator>, std::less<>> byTag_;
};

Prototypes& AllPrototypes() {
    static Prototypes p;
    return p;
}

int ByteOrder(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Returns the code point at s[i] and moves i past it; an invalid byte gives -1 and moves by one byte.
UChar32 NextCodePoint(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    const std::size_t start = i;
    int32_t k = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(s.data(), k, static_cast<int32_t>(s.size()), c);
    i = c < 0 ? start + 1 : static_cast<std::size_t>(k);
    return c;
}

}  // namespace

Collator::Collator(std::unique_ptr<icu::Collator> c) : c_(std::move(c)) {}
Collator::Collator(Collator&&) noexcept = default;
Collator& Collator::operator=(Collator&&) noexcept = default;
Collator::~Collator() = default;

std::expected<Collator, std::string> Collator::ForLanguage(std::string_view languageTag) {
    auto c = AllPrototypes().CloneFor(languageTag);
    if (!c) return std::unexpected(std::move(c.error()));
    return Collator(std::move(*c));
}

Collator Collator::Clone() const {
    // Cloning a collator ICU already built only copies its settings; a failure means no memory.
    std::unique_ptr<icu::Collator> c(c_->clone());
    if (!c) throw std::bad_alloc();
    return Collator(std::move(c));
}

int Collator::Compare(std::string_view a, std::string_view b) const {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = c_->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                               icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status) || r == UCOL_EQUAL) return ByteOrder(a, b);
    return r == UCOL_LESS ? -1 : 1;
}

void Collator::AppendSortKey(std::string_view s, std::string& out) const {
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    const std::size_t start = out.size();
    std::int32_t room = static_cast<std::int32_t>(s.size()) * 2 + 16;
    while (true) {
        out.resize(start + static_cast<std::size_t>(room));
        const std::int32_t n = c_->getSortKey(u, reinterpret_cast<std::uint8_t*>(out.data() + start), room);
        if (n <= room) {
            out.resize(start + static_cast<std::size_t>(n > 0 ? n - 1 : 0));  // without the closing zero byte
            return;
        }
        room = n;
    }
}

std::string ToUpper(std::string_view s) {
    std::string out(s);
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    static const UCaseMap* const map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &status);
        return U_FAILURE(status) ? nullptr : m;
    }();
    if (map == nullptr) return out;
    // Upper-casing may lengthen a text (ß gives SS): a buffer with room first, then the size ICU asks for.
    out.resize(s.size() * 3 + 8);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                               static_cast<int32_t>(s.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n));
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(s);
}

std::string ToUpperWithOrigin(std::string_view s, std::vector<std::size_t>& origin) {
    origin.clear();
    std::string out;
    out.reserve(s.size());
    origin.reserve(s.size() + 1);
    // One character at a time: the root locale's upper-casing needs no context.
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const UChar32 c = NextCodePoint(s, i);
        const std::size_t before = out.size();
        if (c >= 0 && c < 0x80) {
            out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
        } else if (c < 0) {
            out.push_back(s[start]);
        } else {
            out += ToUpper(s.substr(start, i - start));
        }
        origin.insert(origin.end(), out.size() - before, start);
    }
    origin.push_back(s.size());
    return out;
}

namespace {

// s with every valid code point replaced by map(code point); invalid bytes kept.
template <class Map>
std::string MapCodePoints(std::string_view s, Map map) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const UChar32 c = NextCodePoint(s, i);
        if (c < 0) {
            out.push_back(s[start]);
            continue;
        }
        const UChar32 f = map(c);
        char buf[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(buf, n, f);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

std::string ToUpperSimple(std::string_view s) {
    return MapCodePoints(s, [](UChar32 c) { return u_toupper(c); });
}

std::string FoldCase(std::string_view s) {
    return MapCodePoints(s, [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}

bool EqualFold(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ai = static_cast<unsigned char>(a[i]);
        const auto bj = static_cast<unsigned char>(b[j]);
        if (ai < 0x80 && bj < 0x80) {
            // Two ASCII characters fold alike only as letters of different case.
            const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
            if (lower(ai) != lower(bj)) return false;
            ++i, ++j;
            continue;
        }
        const std::size_t si = i;
        const std::size_t sj = j;
        const UChar32 ca = NextCodePoint(a, i);
        const UChar32 cb = NextCodePoint(b, j);
        if (ca < 0 || cb < 0) {
            // An invalid byte matches only the same byte.
            if (ca >= 0 || cb >= 0 || a[si] != b[sj]) return false;
            continue;
        }
        if (ca != cb && u_foldCase(ca, U_FOLD_CASE_DEFAULT) != u_foldCase(cb, U_FOLD_CASE_DEFAULT)) return false;
    }
    return i == a.size() && j == b.size();
}

}  // namespace eventmodel::collate
