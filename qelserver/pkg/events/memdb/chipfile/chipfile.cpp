#include "qelserver/pkg/events/memdb/chipfile/chipfile.h"

#include <algorithm>

#include "eventmodel/collate/collate.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::memdb::chipfile {

namespace {

constexpr std::chrono::seconds kCacheTTL{600};

// Returns the upper-cased key: in a buffer of the task for ASCII text (no allocation per passing once
// the buffer has grown), through the Unicode mapping otherwise.
std::string_view upperKey(std::string_view s) {
    thread_local std::string buffer;
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        buffer.assign(s);
        for (char& c : buffer) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
    } else {
        buffer = eventmodel::collate::ToUpper(s);
    }
    return buffer;
}

}  // namespace

Data::Data(std::vector<ChipFileEntry> items) : items_(std::move(items)) {
    for (const auto& e : items_) {
        cacheTtoI_.insert_or_assign(eventmodel::collate::ToUpper(e.Transponder), e.Identification);
        auto [it, added] = cacheItoT_.try_emplace(eventmodel::collate::ToUpper(e.Identification), e.Transponder);
        if (!added) it->second.append(";").append(e.Transponder);
    }
}

std::optional<std::string_view> Data::find(const Index& index, std::string_view key) {
    auto it = index.find(upperKey(key));
    if (it == index.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::optional<std::string_view> Data::GetIdentification(std::string_view transponder) const {
    return find(cacheTtoI_, transponder);
}

std::optional<std::string_view> Data::GetTransponder(std::string_view identification) const {
    return find(cacheItoT_, identification);
}

std::string Data::Text() const { return eventmodel::FormatChipFile(items_); }

namespace {

Ref<Data> parse(std::string_view text) {
    return std::make_shared<const Data>(eventmodel::ParseChipFile(text, nullptr, eventmodel::ChipFileLines::kCRLFOnly));
}

}  // namespace

ChipFile::ChipFile(settings::Settings& settings, const gen::LogAugmentor& aug, const locked::Clock& clock)
    : settings_(settings), aug_(aug), item_([this] { return load(); }, kCacheTTL, clock) {}

Result<Ref<Data>> ChipFile::load() {
    entitytable::LogInfo(aug_, "Start loading chip file");
    auto v = settings_.GetValueExt("ChipFile", 0, 0);
    if (!v) return std::unexpected(v.error());
    auto data = parse(v->toString());
    entitytable::LogLoaded(aug_, "Chip file loaded [%d]", data->Items().size());
    return data;
}

Result<std::string> ChipFile::Get() {
    return item_.Read([](const Ref<Data>& d) -> Result<std::string> { return d->Text(); });
}

Result<std::optional<std::string>> ChipFile::GetIdentification(std::string_view transponder) {
    return item_.Read([&](const Ref<Data>& d) -> Result<std::optional<std::string>> {
        auto id = d->GetIdentification(transponder);
        if (!id) return std::nullopt;
        return std::string(*id);
    });
}

Result<std::optional<std::string>> ChipFile::GetTransponder(std::string_view identification) {
    return item_.Read([&](const Ref<Data>& d) -> Result<std::optional<std::string>> {
        auto t = d->GetTransponder(identification);
        if (!t) return std::nullopt;
        return std::string(*t);
    });
}

Result<void> ChipFile::Set(std::string_view text) {
    return item_.Write([&](locked::ItemWriter<Data>& wr) -> Result<void> {
        auto data = parse(text);
        // The setting first: when it cannot be saved the old chip file stays in force.
        if (auto saved = settings_.SaveValue("ChipFile", eventmodel::variant::RString(data->Text()), 0, 0); !saved) {
            return std::unexpected(saved.error());
        }
        wr.Set(std::move(data));
        return {};
    });
}

bool ChipFile::SearchTransponder() { return settings_.GetValueNoError("ChipFileSearchTransponder").toBool(); }

std::int64_t ChipFile::BibToBibAssign() { return settings_.GetValueNoError("ChipFileBibToBib").toInt(); }

}  // namespace qelserver::events::memdb::chipfile
