#include "qelserver/pkg/events/memdb/settings/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <utility>

#include "eventmodel/record/record.h"
#include "lib/helpers/tempfile/tempfile.h"
#include "lib/helpers/text.h"
#include "lib/helpers/timetext.h"
#include "lib/helpers/win1252.h"
#include "lib/information/information.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::memdb::settings {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
namespace zone = eventmodel::zone;
using database::dbmodel::Setting;

namespace {

constexpr entitytable::Words kWords{"setting", "Start loading settings", "Settings loaded [%d]",
                                    "could not load settings"};

// Texts longer than this are saved all the same, with a warning.
constexpr std::size_t kWarnBytes = 10485760;

// Writes name into out with a to z upper-cased, as the file's NOCASE compares names.
void upperInto(std::string& out, std::string_view name) {
    out.assign(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}

using eventmodel::record::EqualFoldASCII;

std::int64_t foreignIDOf(std::int64_t resultID, std::int64_t contestID) {
    if (resultID >= 1) return -resultID;
    if (contestID >= 1) return contestID;
    return 0;
}

SettingIndex keyOf(const Setting& s) {
    SettingIndex k;
    upperInto(k.name, s.Name);
    k.foreignID = s.ForeignID;
    return k;
}

// A version number drawn uniformly from 1 to 2000000000.
std::int64_t drawVersion() {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return std::uniform_int_distribution<std::int64_t>(1, 2000000000)(gen);
}

bool isPictureName(std::string_view name) {
    return name.size() >= 13 && (name.starts_with("ListPictures_") || name.starts_with("PictureThumb_"));
}

// The idle time after which a held value of this length is let go; 0: never.
std::int64_t releaseAfter(std::size_t bytes) {
    if (bytes < 100) return 0;
    if (bytes <= 1024) return 1800;
    return 600;  // longer ones are never held (setting::kMaxKeptBytes)
}

struct CollationName {
    std::string_view name;
    std::string_view tag;
};

constexpr std::array kCollations = std::to_array<CollationName>({
    {"Afrikaans", "af"},
    {"Albanian", "sq"},
    {"AmericanEnglish", "en-US"},
    {"Amharic", "am"},
    {"Arabic", "ar"},
    {"Armenian", "hy"},
    {"Azerbaijani", "az"},
    {"Bengali", "bn"},
    {"BrazilianPortuguese", "pt-BR"},
    {"BritishEnglish", "en-GB"},
    {"Bulgarian", "bg"},
    {"Burmese", "my"},
    {"CanadianFrench", "fr-CA"},
    {"Catalan", "ca"},
    {"Chinese", "zh"},
    {"Croatian", "hr"},
    {"Czech", "cs"},
    {"Danish", "da"},
    {"Dutch", "nl"},
    {"English", "en"},
    {"Estonian", "et"},
    {"EuropeanPortuguese", "pt-PT"},
    {"EuropeanSpanish", "es-ES"},
    {"Filipino", "fil"},
    {"Finnish", "fi"},
    {"French", "fr"},
    {"Georgian", "ka"},
    {"German", "de"},
    {"Greek", "el"},
    {"Gujarati", "gu"},
    {"Hebrew", "he"},
    {"Hindi", "hi"},
    {"Hungarian", "hu"},
    {"Icelandic", "is"},
    {"Indonesian", "id"},
    {"Italian", "it"},
    {"Japanese", "ja"},
    {"Kannada", "kn"},
    {"Kazakh", "kk"},
    {"Khmer", "km"},
    {"Kirghiz", "ky"},
    {"Korean", "ko"},
    {"Lao", "lo"},
    {"LatinAmericanSpanish", "es-419"},
    {"Latvian", "lv"},
    {"Lithuanian", "lt"},
    {"Macedonian", "mk"},
    {"Malay", "ms"},
    {"Malayalam", "ml"},
    {"Marathi", "mr"},
    {"ModernStandardArabic", "ar-001"},
    {"Mongolian", "mn"},
    {"Nepali", "ne"},
    {"Norwegian", "no"},
    {"Persian", "fa"},
    {"Polish", "pl"},
    {"Portuguese", "pt"},
    {"Punjabi", "pa"},
    {"Romanian", "ro"},
    {"Russian", "ru"},
    {"Serbian", "sr"},
    {"SerbianLatin", "sr-Latn"},
    {"SimplifiedChinese", "zh-Hans"},
    {"Sinhala", "si"},
    {"Slovak", "sk"},
    {"Slovenian", "sl"},
    {"Spanish", "es"},
    {"Swahili", "sw"},
    {"Swedish", "sv"},
    {"Tamil", "ta"},
    {"Telugu", "te"},
    {"Thai", "th"},
    {"TraditionalChinese", "zh-Hant"},
    {"Turkish", "tr"},
    {"Ukrainian", "uk"},
    {"Urdu", "ur"},
    {"Uzbek", "uz"},
    {"Vietnamese", "vi"},
    {"Zulu", "zu"},
});

// Converts the Windows-1252 file into UTF-8 in the temporary file, a piece at a time (one byte is one
// character, so the pieces join); returns the text's length.
Result<std::uint64_t> convertExternal(const setting::ExternalFile& from, lib::helpers::tempfile::TempFile& to) {
    lib::qelbase::job::FileSource in(from.fd, from.size);
    std::string piece(std::size_t(256) << 10, '\0');
    while (!in.End()) {
        auto n = in.Read(piece);
        if (!n) return std::unexpected(n.error());
        if (auto w = to.Append(lib::helpers::Windows1252ToString(std::string_view(piece.data(), *n))); !w)
            return std::unexpected(w.error());
    }
    return to.Size();
}

// Returns a source of the temporary file's first length bytes; the file goes with the source.
std::shared_ptr<lib::qelbase::job::ByteSource> sourceOf(lib::helpers::tempfile::TempFile file, std::uint64_t length) {
    auto kept = std::make_shared<const lib::helpers::tempfile::TempFile>(std::move(file));
    return std::make_shared<lib::qelbase::job::FileSource>(kept->Fd(), kept, length);
}

}  // namespace

SettingIndex CreateKey(std::string_view name, std::int64_t resultID, std::int64_t contestID) {
    SettingIndex k;
    upperInto(k.name, name);
    k.foreignID = foreignIDOf(resultID, contestID);
    return k;
}

std::string_view CollationTag(std::string_view collationName) {
    for (const auto& c : kCollations) {
        if (c.name == collationName) return c.tag;
    }
    return "de";
}

struct Settings::SpecialCache {
    std::int32_t utcOffset = 0;
    zone::Location timeZone;
    bool zoneKnown = true;  // false: "EventTimeZone" names no zone, and offsets are 0
    std::string collation;
    std::int64_t validUntil = 0;  // Unix seconds: the next full hour after the build
};

Settings::Settings(database::Connection& db, gen::LogAugmentor& aug, std::string settingsDir,
                   const locked::Clock& clock)
    : db_(db),
      aug_(aug),
      settingsDir_(std::move(settingsDir)),
      clock_(clock),
      map_([this] { return load(); }, [](const Row& r) { return keyOf(r.Data()); }, std::chrono::seconds(0), clock) {}

Settings::~Settings() = default;

Result<std::unique_ptr<Settings>> Settings::NewSettings(database::Connection& db, gen::LogAugmentor& aug,
                                                        std::string settingsDir, const locked::Clock& clock) {
    std::unique_ptr<Settings> st(new Settings(db, aug, std::move(settingsDir), clock));
    auto guid = db.SettingLoad("FileGUID", 0);
    if (guid) {
        st->eventID_ = guid->Value;
        aug.SetEventID(guid->Value);
    } else if (guid.error().Text().find("setting not found") == std::string::npos) {
        return std::unexpected(guid.error());
    }
    return st;
}

std::int32_t Settings::now() const { return static_cast<std::int32_t>(clock_.Now()); }

Result<std::vector<Ref<Settings::Row>>> Settings::load() {
    const std::int32_t t = now();
    return entitytable::LoadLogged<Row>(
        aug_, kWords, [this] { return db_.SettingsLoadBrief(); },
        [t](Setting&& s) {
            // A long text's value was not read: it is read when used.
            const bool held = s.Type != setting::kTypeLongText && s.Value.size() <= setting::kMaxHeldBytes;
            return Ref<Row>(std::make_shared<const Row>(std::move(s), held, t));
        });
}

// ---- values ----

Result<Variant> Settings::GetValue(std::string_view name) { return GetValueExt(name, 0, 0); }

Result<Variant> Settings::GetValueExt(std::string_view name, std::int64_t resultID, std::int64_t contestID) {
    if (EqualFoldASCII(name, "UTCOffset")) return variant::RInt(UTCOffset());
    // One key per task, refilled in place: a read allocates nothing once the task has seen a long name.
    thread_local SettingIndex key;
    upperInto(key.name, name);
    key.foreignID = foreignIDOf(resultID, contestID);
    Ref<Row> cold;
    auto v = map_.Read([&](const Reader& rd) -> Result<Variant> {
        const Ref<Row>& row = rd.GetByPK(key);
        if (!row) return Variant{};
        row->Touch(now());
        if (row->IsLoaded() && row->Data().Type != setting::kTypeExternal) return row->Value();
        cold = row;
        return Variant{};
    });
    if (!v || !cold) return v;
    return readRow(key, cold);
}

// A row whose value is not held is read from the file again and held; a type-8 row reads its file.
Result<Variant> Settings::readRow(const SettingIndex& key, const Ref<Row>& row) {
    Ref<Row> held = row;
    if (!row->IsLoaded()) {
        auto rec = db_.SettingLoad(row->Data().Name, row->Data().ForeignID);
        if (!rec) return std::unexpected(rec.error());
        // Read each time rather than kept (a type-8 value is a short key, always kept).
        if (rec->Value.size() > setting::kMaxKeptBytes) return setting::Decode(rec->Type, rec->Value);
        held = std::make_shared<const Row>(std::move(*rec), true, now());
        const SettingIndex k = key;  // the caller's key may be a task's reused one
        (void)map_.Write([&](Writer& wr) -> Result<void> {
            // A save since the read stored a newer row; that one stays.
            if (wr.GetByPK(k) == row) wr.AddOrUpdate(held);
            return {};
        });
    }
    if (held->Data().Type == setting::kTypeExternal) {
        auto text = setting::GetExternal(settingsDir_, held->Data().Value);
        if (!text) return std::unexpected(text.error());
        return variant::RString(*text);
    }
    return held->Value();
}

Result<std::optional<LongText>> Settings::GetLongText(std::string_view name, std::int64_t resultID,
                                                      std::int64_t contestID) {
    if (EqualFoldASCII(name, "UTCOffset")) return std::nullopt;
    const SettingIndex key = CreateKey(name, resultID, contestID);
    Ref<Row> cold;
    (void)map_.Read([&](const Reader& rd) -> Result<void> {
        const Ref<Row>& row = rd.GetByPK(key);
        if (!row) return {};
        row->Touch(now());
        if (!row->IsLoaded() || row->Data().Type == setting::kTypeExternal) cold = row;
        return {};
    });
    if (!cold) return std::nullopt;
    const database::dbmodel::Setting& rec = cold->Data();
    using lib::qelbase::job::FileSource;
    if (rec.Type == setting::kTypeExternal) {
        // The folder's file is never rewritten: a picture's base64 goes out of it as it is.
        auto file = setting::OpenExternal(settingsDir_, rec.Value);
        if (!file) return std::unexpected(file.error());
        if (file->ascii) return LongText{std::make_shared<FileSource>(file->fd, file->size), file->size};
        auto copy = lib::helpers::tempfile::TempFile::Create({}, "setting");
        if (!copy) return std::unexpected(errors::WithMsg(copy.error(), "create a copy of setting " + rec.Name));
        auto length = convertExternal(*file, *copy);
        if (!length) return std::unexpected(length.error());
        return LongText{sourceOf(std::move(*copy), *length), *length};
    }
    if (rec.Type != setting::kTypeText && rec.Type != setting::kTypeLongText) return std::nullopt;
    auto copy = lib::helpers::tempfile::TempFile::Create({}, "setting");
    if (!copy) return std::unexpected(errors::WithMsg(copy.error(), "create a copy of setting " + rec.Name));
    // One short enough to be held is read, and held, the usual way.
    auto length = db_.SettingValueTo(rec.ID, copy->Fd(), setting::kMaxKeptBytes + 1);
    if (!length) return std::unexpected(length.error());
    if (*length <= setting::kMaxKeptBytes) return std::nullopt;
    return LongText{sourceOf(std::move(*copy), *length), *length};
}

Variant Settings::GetValueNoError(std::string_view name) {
    auto v = GetValue(name);
    if (v) return std::move(*v);
    auto e = lib::log::Error();
    aug_.AugmentLog(e).Err(v.error(), "error getting setting value for " + std::string(name));
    return {};
}

Result<bool> Settings::SaveValue(std::string_view name, const Variant& value, std::int64_t resultID,
                                 std::int64_t contestID) {
    if (variant::IsEmpty(value)) {
        auto e = lib::log::Info();
        aug_.AugmentLog(e).Msg("Empty as setting value unexpected");
    }
    const bool isText = value.getType() == variant::kTypeString;
    if (isText && value.asText().size() > kWarnBytes) {
        auto e = lib::log::Warn();
        aug_.AugmentLog(e).Msgf("New setting value for \"%s\" in event %s has length %d", name, EventID(),
                                static_cast<std::int64_t>(value.asText().size()));
    }
    setting::Encoded enc;
    if (isText && isPictureName(name) && !settingsDir_.empty()) {
        // The folder's file needs no lock of the map: equal texts share one file that is never rewritten.
        if (auto key = setting::SaveExternal(settingsDir_, value.asText())) {
            enc = {setting::kTypeExternal, std::move(*key)};
        } else {
            enc = {setting::kTypeLongText, std::string(value.asText())};
        }
    } else {
        enc = setting::Encode(value);
    }

    const SettingIndex key = CreateKey(name, resultID, contestID);
    std::lock_guard writing(writeMux_);
    auto cur = current(key);
    if (!cur) return std::unexpected(cur.error());
    Setting rec;
    if (*cur) {
        if ((*cur)->IsLoaded() && (*cur)->Data().Type == enc.type && (*cur)->Data().Value == enc.text) return false;
        rec = (*cur)->Data();
    } else {
        rec.Name = std::string(name);
        rec.ForeignID = key.foreignID;
    }
    rec.Type = enc.type;
    rec.Value = std::move(enc.text);
    rec.RandomVersionID = drawVersion();
    // The file first: a failed write leaves the stored row as it was.
    auto id = db_.SettingCreateOrUpdate(rec);
    if (!id) return std::unexpected(id.error());
    rec.ID = *id;
    // A long value is read from the file when asked for, as after a load: kept, it would be held twice.
    const bool held = rec.Value.size() <= setting::kMaxKeptBytes;
    store(std::make_shared<const Row>(std::move(rec), held, now()));
    maybeClearSpecialCache(name);
    return true;
}

Result<void> Settings::Delete(std::string_view name, std::int64_t resultID, std::int64_t contestID) {
    const SettingIndex key = CreateKey(name, resultID, contestID);
    std::lock_guard writing(writeMux_);
    auto cur = current(key);
    if (!cur) return std::unexpected(cur.error());
    if (!*cur) return std::unexpected(errors::New("setting not found", errors::ErrNo{entitytable::kErrNoRefused}));
    if (auto r = db_.SettingDelete((*cur)->Data().ID); !r) return r;
    (void)map_.Write([&](Writer& wr) -> Result<void> {
        wr.RemovePK(key);
        return {};
    });
    return {};
}

Result<Ref<Settings::Row>> Settings::current(const SettingIndex& key) {
    return map_.Read([&](const Reader& rd) -> Result<Ref<Row>> { return rd.GetByPK(key); });
}

void Settings::store(Ref<Row> row) {
    // The map stays loaded (its lifetime is 0), so the write cannot fail on a load.
    (void)map_.Write([&](Writer& wr) -> Result<void> {
        wr.AddOrUpdate(std::move(row));
        return {};
    });
}

Result<std::vector<std::string>> Settings::NamesByPrefix(std::string_view prefix) {
    if (prefix.empty()) return std::vector<std::string>{};
    std::string upper;
    upperInto(upper, prefix);
    auto names = map_.Read([&](const Reader& rd) -> Result<std::vector<std::string>> {
        std::vector<std::string> out;
        std::string rowUpper;
        rd.Iterate([&](const Ref<Row>& row) {
            const std::string& n = row->Data().Name;
            if (n.size() <= prefix.size()) return;
            upperInto(rowUpper, std::string_view(n).substr(0, prefix.size()));
            if (rowUpper == upper) out.push_back(n.substr(prefix.size()));
        });
        return out;
    });
    if (!names) return names;
    // Sorted without the map's lock: the collator comes from the special cache, which reads the map.
    const auto coll = GetCollator();
    std::sort(names->begin(), names->end(),
              [&](const std::string& a, const std::string& b) { return coll.Less(a, b); });
    return names;
}

Result<std::vector<std::string>> Settings::ExternalSettingsVersionIDs() {
    return map_.Read([](const Reader& rd) -> Result<std::vector<std::string>> {
        std::vector<std::string> out;
        rd.Iterate([&](const Ref<Row>& row) {
            const Setting& s = row->Data();
            if (s.Type == setting::kTypeExternal)
                out.push_back(s.Value + ":" + s.Name + "--" + std::to_string(s.RandomVersionID));
        });
        return out;
    });
}

std::string Settings::LayoutDateFormat() {
    return lib::helpers::GetLayoutDateFormat(GetValueNoError("SpecialDateFormat").toString());
}

std::string Settings::CheckCellPhone(std::string_view text) {
    const std::string_view trimmed = lib::helpers::TrimSpace(text);
    if (trimmed.empty()) return std::string(trimmed);
    std::optional<std::string> areaCode;  // looked up at the first national number
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t semi = trimmed.find(';', at);
        const std::string_view part =
            trimmed.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at);
        const std::string digits = lib::helpers::ReduceChars(part, "0123456789");
        if (!part.empty() && part.front() == '+') {
            out += "+" + digits;
        } else if (digits.starts_with("00")) {
            out += "+" + digits.substr(2);
        } else {
            if (!areaCode) {
                const auto* country = lib::information::FindCountry(GetValueNoError("EventCountry").toString());
                // The countries table writes the code with its plus sign ("+49").
                areaCode =
                    country ? country->AreaCode.substr(country->AreaCode.starts_with('+') ? 1 : 0) : std::string();
            }
            out += "+" + *areaCode + (digits.starts_with('0') ? digits.substr(1) : digits);
        }
        if (semi == std::string_view::npos) break;
        out += ';';
        at = semi + 1;
    }
    return out;
}

std::string Settings::EventID() const {
    std::lock_guard lock(eventIDMux_);
    return eventID_;
}

Result<void> Settings::EventIDUpdate(std::string_view eventID) {
    if (auto r = SaveValue("FileGUID", variant::RString(eventID), 0, 0); !r) return std::unexpected(r.error());
    std::lock_guard lock(eventIDMux_);
    eventID_ = std::string(eventID);
    aug_.SetEventID(eventID_);
    return {};
}

// ---- listeners ----

Result<std::vector<std::string>> Settings::namesOf(std::int64_t foreignID) {
    return map_.Read([&](const Reader& rd) -> Result<std::vector<std::string>> {
        std::vector<std::string> out;
        rd.Iterate([&](const Ref<Row>& row) {
            if (row->Data().ForeignID == foreignID) out.push_back(row->Data().Name);
        });
        return out;
    });
}

Result<void> Settings::deleteForeign(std::int64_t foreignID, std::int64_t resultID, std::int64_t contestID) {
    auto names = namesOf(foreignID);
    if (!names) return std::unexpected(names.error());
    for (const auto& n : *names) {
        if (auto r = Delete(n, resultID, contestID); !r) return r;
    }
    return {};
}

Result<void> Settings::moveForeign(std::int64_t oldForeignID, std::int64_t newForeignID) {
    auto names = namesOf(oldForeignID);
    if (!names) return std::unexpected(names.error());
    for (const auto& n : *names) {
        SettingIndex from;
        upperInto(from.name, n);
        from.foreignID = oldForeignID;
        const SettingIndex to{from.name, newForeignID};
        std::lock_guard writing(writeMux_);
        auto cur = current(from);
        if (!cur) return std::unexpected(cur.error());
        if (!*cur) continue;  // deleted since
        auto target = current(to);
        if (!target) return std::unexpected(target.error());
        Setting rec = (*cur)->Data();
        if (!(*cur)->IsLoaded()) {
            auto full = db_.SettingLoad(rec.Name, rec.ForeignID);
            if (!full) return std::unexpected(full.error());
            rec = std::move(*full);
        }
        rec.ForeignID = newForeignID;
        rec.RandomVersionID = drawVersion();
        // The row moves by one update of its own ID, so a failure leaves it where it was; a row already
        // under the new key gives way in the same level.
        auto written = entitytable::InTransaction(db_, [&]() -> Result<std::int64_t> {
            if (*target) {
                if (auto d = db_.SettingDelete((*target)->Data().ID); !d) return std::unexpected(d.error());
            }
            return db_.SettingCreateOrUpdate(rec);
        });
        if (!written) return std::unexpected(written.error());
        rec.ID = *written;
        auto row = std::make_shared<const Row>(std::move(rec), true, now());
        (void)map_.Write([&](Writer& wr) -> Result<void> {
            wr.RemovePK(from);
            wr.AddOrUpdate(std::move(row));
            return {};
        });
    }
    return {};
}

// IDs below 1 name no result or contest; taken as given they would reach the event-wide rows.
Result<void> Settings::OnResultDeleted(std::int64_t resultID) {
    if (resultID < 1) return {};
    return deleteForeign(-resultID, resultID, 0);
}

Result<void> Settings::OnContestDeleted(std::int64_t contestID) {
    if (contestID < 1) return {};
    return deleteForeign(contestID, 0, contestID);
}

Result<void> Settings::OnResultIDChanged(std::int64_t oldID, std::int64_t newID) {
    if (oldID < 1 || newID < 1 || oldID == newID) return {};
    return moveForeign(-oldID, -newID);
}

Result<void> Settings::OnContestIDChanged(std::int64_t oldID, std::int64_t newID) {
    if (oldID < 1 || newID < 1 || oldID == newID) return {};
    return moveForeign(oldID, newID);
}

// ---- special cache ----

std::shared_ptr<const Settings::SpecialCache> Settings::specialCache() {
    const std::int64_t t = clock_.Now();
    std::uint64_t generation = 0;
    {
        std::shared_lock lock(specialCacheMux_);
        if (specialCache_ && specialCache_->validUntil > t) return specialCache_;
        generation = cacheGeneration_;
    }
    // Built without the cache's lock: it reads settings through the map, whose lock comes first.
    auto c = std::make_shared<SpecialCache>();
    c->validUntil = zone::FloorDiv(t, 3600) * 3600 + 3600;
    c->collation = std::string(CollationTag(GetValueNoError("Collation").toString()));
    const std::string tz = GetValueNoError("EventTimeZone").toString();
    c->timeZone = zone::Location::Local();
    if (tz.empty()) {
        c->utcOffset = c->timeZone.OffsetAt(t);
    } else if (auto loc = zone::Location::Load(tz)) {
        c->timeZone = *loc;
        c->utcOffset = loc->OffsetAt(t);
    } else {
        c->zoneKnown = false;
    }
    std::unique_lock lock(specialCacheMux_);
    // A change of the two settings while this was built makes it stale: it serves this call only.
    if (generation == cacheGeneration_) specialCache_ = c;
    return c;
}

void Settings::maybeClearSpecialCache(std::string_view name) {
    if (!EqualFoldASCII(name, "EventTimeZone") && !EqualFoldASCII(name, "Collation")) return;
    std::unique_lock lock(specialCacheMux_);
    specialCache_.reset();
    ++cacheGeneration_;
}

std::int32_t Settings::UTCOffset() { return specialCache()->utcOffset; }

std::int32_t Settings::UTCOffsetAtLocal(std::int64_t localSeconds) {
    const auto c = specialCache();
    if (!c->zoneKnown) return 0;
    return static_cast<std::int32_t>(localSeconds - c->timeZone.UnixFromLocal(localSeconds));
}

zone::Location Settings::TimeZone() { return specialCache()->timeZone; }

std::string Settings::CollationLanguage() { return specialCache()->collation; }

eventmodel::collate::Collator Settings::GetCollator() {
    auto c = eventmodel::collate::Collator::ForLanguage(specialCache()->collation);
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
}

// ---- memory ----

void Settings::ReduceMem() {
    if (!map_.IsLoaded()) return;
    const std::int32_t t = now();
    auto picked = map_.Read([&](const Reader& rd) -> Result<std::vector<Ref<Row>>> {
        std::vector<Ref<Row>> out;
        rd.Iterate([&](const Ref<Row>& row) {
            if (!row->IsLoaded()) return;
            const std::int64_t after = releaseAfter(row->Data().Value.size());
            if (after != 0 && std::int64_t(t) - row->LastUse() >= after) out.push_back(row);
        });
        return out;
    });
    if (!picked || picked->empty()) return;
    (void)map_.Write([&](Writer& wr) -> Result<void> {
        for (const auto& row : *picked) {
            const SettingIndex k = keyOf(row->Data());
            // A row saved since the selection is new and stays.
            if (wr.GetByPK(k) != row) continue;
            const Setting& d = row->Data();
            Setting bare{.ID = d.ID,
                         .Name = d.Name,
                         .Type = d.Type,
                         .ForeignID = d.ForeignID,
                         .Value = {},
                         .RandomVersionID = d.RandomVersionID};
            wr.AddOrUpdate(std::make_shared<const Row>(std::move(bare), false, t));
        }
        return {};
    });
}

}  // namespace qelserver::events::memdb::settings
