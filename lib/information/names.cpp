#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "lib/helpers/files.h"
#include "lib/information/information.h"
#include "lib/information/internal/bound.h"
#include "lib/information/internal/dbtext.h"
#include "lib/information/internal/text.h"

namespace lib::information {

namespace errors = lib::log::errors;
using namespace internal;

std::string NameInfo::ToJSON() const {
    nlohmann::ordered_json j;
    j["Name"] = Name;
    j["CountM"] = CountM;
    j["CountF"] = CountF;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

class NamesFileImpl final : public NamesFile {
public:
    explicit NamesFileImpl(std::string dir) : path_(JoinPath(dir, "Names2.csv")) {}

    Result<std::optional<NameInfo>> GetName(std::string_view name) override {
        if (auto loaded = Load(); !loaded) return std::unexpected(loaded.error());
        std::shared_lock lock(mu_);
        if (auto it = names_.find(Upper(name)); it != names_.end()) return it->second;
        return std::optional<NameInfo>();
    }

    Result<void> UpdateName(const NameInfo& info) override {
        // A ";" or line break would break the line apart in the file: such a name is not learned.
        if (!FitsInField(info.Name)) return {};
        (void)Load();  // a read error went to the caller that loaded first
        std::unique_lock lock(mu_);
        names_[Upper(info.Name)] = info;
        ++changes_;
        return {};
    }

    Result<std::vector<std::string>> FrequentNames(std::string_view prefix, std::int64_t count) override {
        if (auto loaded = Load(); !loaded) return std::unexpected(loaded.error());
        const std::string p = Upper(prefix);
        std::vector<const NameInfo*> hits;
        std::shared_lock lock(mu_);
        for (const auto& [key, info] : names_)
            if (key.starts_with(p)) hits.push_back(&info);
        std::stable_sort(hits.begin(), hits.end(), [](const NameInfo* a, const NameInfo* b) {
            return a->CountM + a->CountF > b->CountM + b->CountF;
        });
        std::vector<std::string> out;
        for (std::size_t i = 0; i < hits.size() && std::int64_t(i) < count; ++i)
            out.push_back(Capitalize(hits[i]->Name));
        return out;
    }

    Result<void> SaveNamesInFile() override {
        std::lock_guard saving(saveMu_);
        std::string text;
        std::uint64_t changes = 0;
        {
            std::shared_lock lock(mu_);
            if (changes_ == saved_) return {};
            if (loadState_ == LoadState::Failed)
                return std::unexpected(
                    errors::New("Names2.csv could not be read at loading; not replaced by the names learned since"));
            changes = changes_;
            for (const auto& [key, info] : names_) {
                if (!text.empty()) text += "\r\n";
                text += info.Name + ";" + std::to_string(info.CountM) + ";" + std::to_string(info.CountF);
            }
        }
        if (auto written = lib::helpers::WriteFile(path_, text, 0644); !written) return written;
        std::unique_lock lock(mu_);
        saved_ = std::max(saved_, changes);  // changes made during the write stay unsaved
        return {};
    }

private:
    enum class LoadState { NotLoaded, Loaded, Missing, Failed };

    // Reads the file on first use. Only that first call gets a read error; from then on the table
    // holds what was read (nothing after an error) plus what is learned.
    Result<void> Load() {
        if (loaded_.load(std::memory_order_acquire)) return {};
        std::unique_lock lock(mu_);
        loaded_.store(true, std::memory_order_release);  // set under the lock: readers wait for the map
        if (loadState_ != LoadState::NotLoaded) return {};
        auto text = ReadWholeFile(path_);
        if (!text) {
            // A missing file may be created by a save; one that exists but was unreadable must not be.
            loadState_ = errors::Is(text.error(), errors::ErrNotExist()) ? LoadState::Missing : LoadState::Failed;
            return std::unexpected(errors::Wrap(text.error()));
        }
        std::string scratch;
        for (auto line : SplitLines(*text, scratch)) {
            const auto f = SplitFields(line);
            if (f.size() < 3) continue;
            names_[Upper(f[0])] = NameInfo{std::string(f[0]), ParseInt(f[1]), ParseInt(f[2])};
        }
        loadState_ = LoadState::Loaded;
        return {};
    }

    const std::string path_;
    std::shared_mutex mu_;                             // names_, the counters and the load state
    std::mutex saveMu_;                                // one save at a time
    std::unordered_map<std::string, NameInfo> names_;  // upper-cased name -> record
    LoadState loadState_ = LoadState::NotLoaded;
    std::atomic<bool> loaded_{false};
    std::uint64_t changes_ = 0, saved_ = 0;
};

// Returns the prefix as a LIKE pattern that matches only texts starting with it: its own % and _ are
// escaped with "!".
std::string LikePrefix(std::string_view prefix) {
    std::string out;
    for (char c : prefix) {
        if (c == '!' || c == '%' || c == '_') out.push_back('!');
        out.push_back(c);
    }
    out.push_back('%');
    return out;
}

class NamesDBImpl final : public NamesSource {
public:
    explicit NamesDBImpl(DB db) : db_(std::move(db)) {}

    Result<std::optional<NameInfo>> GetName(std::string_view name) override {
        auto rows = QueryText(db_, "SELECT Name, CountM, CountF FROM names WHERE Name=?", {Lower(name)});
        if (!rows) return std::unexpected(rows.error());
        if (rows->rows.empty()) return std::optional<NameInfo>();
        const auto& r = rows->rows.front();
        return NameInfo{r[0].value_or(""), ParseInt(r[1].value_or("")), ParseInt(r[2].value_or(""))};
    }

    Result<void> UpdateName(const NameInfo& info) override {
        auto done = db_.Exec(
            "INSERT INTO names (Name, CountM, CountF) VALUES(?, ?, ?) ON DUPLICATE KEY UPDATE CountM=?, CountF=?",
            {Lower(info.Name), info.CountM, info.CountF, info.CountM, info.CountF});
        if (!done) return std::unexpected(done.error());
        return {};
    }

    Result<std::vector<std::string>> FrequentNames(std::string_view prefix, std::int64_t count) override {
        auto rows =
            QueryText(db_, "SELECT Name FROM names WHERE Name LIKE ? ESCAPE '!' ORDER BY CountM+CountF DESC LIMIT ?",
                      {LikePrefix(Lower(prefix)), count});
        if (!rows) return std::unexpected(rows.error());
        std::vector<std::string> out;
        for (const auto& r : rows->rows) out.push_back(Capitalize(r[0].value_or("")));
        return out;
    }

private:
    DB db_;
};

}  // namespace

std::shared_ptr<NamesFile> NewNamesFile(std::string dir) { return std::make_shared<NamesFileImpl>(std::move(dir)); }
std::shared_ptr<NamesSource> NewNamesDB(DB db) { return std::make_shared<NamesDBImpl>(std::move(db)); }

namespace {

// Returns GetName through the source, with the compound-name fallback.
Result<std::optional<NameInfo>> LookupName(NamesSource& source, std::string_view name) {
    auto hit = source.GetName(name);
    if (!hit || *hit) return hit;
    std::string spaced(name);
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    const auto parts = SplitFields(spaced, ' ');
    if (parts.size() > 1)
        for (auto part : parts)
            if (auto h = source.GetName(part); h && *h) return h;
    return std::optional<NameInfo>();
}

}  // namespace

Result<std::optional<NameInfo>> GetName(std::string_view name) {
    auto bound = CurrentBound();
    if (!bound->names) return std::unexpected(NotInitialized("names"));
    return LookupName(*bound->names, name);
}

Result<std::string> GetSex(std::string_view name, bool single) {
    auto info = GetName(name);
    if (!info) return std::unexpected(info.error());
    if (!*info) return std::string();
    const std::int64_t m = (*info)->CountM, f = (*info)->CountF;
    if (m > 50 * f) return std::string("m");
    if (f > 50 * m) return std::string("f");
    if (m <= 0) return std::string();
    if (single) return std::string(f < m ? "m" : "f");
    return std::string(f < m ? "m/f" : "f/m");
}

Result<void> SetSex(std::string_view name, std::string_view sex) {
    if (name.empty() || name.find_first_of("0123456789") != std::string_view::npos) return {};
    auto bound = CurrentBound();
    if (!bound->names) return std::unexpected(NotInitialized("names"));
    // One learner at a time, so that two concurrent sightings of a name both count.
    static std::mutex learnMu;
    std::lock_guard lock(learnMu);
    auto found = LookupName(*bound->names, name);
    if (!found) return std::unexpected(found.error());
    NameInfo info = found->value_or(NameInfo{std::string(name), 0, 0});
    if (sex == "f")
        ++info.CountF;
    else if (sex == "m")
        ++info.CountM;
    return bound->names->UpdateName(info);
}

Result<std::vector<std::string>> FrequentNames(std::string_view prefix, std::int64_t max) {
    if (prefix.empty()) return std::vector<std::string>{};
    if (max <= 0) max = 4;
    auto bound = CurrentBound();
    if (!bound->names) return std::unexpected(NotInitialized("names"));
    return bound->names->FrequentNames(prefix, max);
}

Result<std::int64_t> GetNameFrequency(std::string_view name) {
    auto info = GetName(name);
    if (!info) return std::unexpected(info.error());
    return *info ? (*info)->CountM + (*info)->CountF : 0;
}

}  // namespace lib::information
