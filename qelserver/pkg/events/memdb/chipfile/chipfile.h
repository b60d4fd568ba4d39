// chipfile: the chip file of an open event, which assigns transponder codes to identifications (as a
// rule bib numbers). It is the event-wide setting "ChipFile", one "transponder;identification" per line
// with lines separated by CR LF; the store holds it parsed, with look-ups both ways that ignore letter
// case, loads it on first use and lets it go after 600 s without use.
//
//   ChipFile chips(settings, augmentor);
//   auto id = chips.GetIdentification("a1b2c3");     // Result<std::optional<std::string>>
//   if (auto r = chips.Set("A1;101\r\nA2;102"); !r) return r;
//   chips.Read([&](const Ref<Data>& d) -> Result<void> {   // many look-ups under one lock
//       for (const auto& t : transponders) use(d->GetIdentification(t));
//       return {};
//   });
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eventmodel/timing.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/locked/item.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace qelserver::events::memdb::chipfile {

namespace locked = gen::locked;
using eventmodel::ChipFileEntry;
using lib::log::errors::Error;
using lib::log::errors::Result;
using locked::Ref;

// A parsed chip file; never changed once built.
class Data {
public:
    // The entries in file order, duplicates included.
    explicit Data(std::vector<ChipFileEntry> items);

    // Returns the entries in file order.
    const std::vector<ChipFileEntry>& Items() const noexcept { return items_; }
    // Returns the identification of the transponder (the last line wins), case ignored; nullopt when
    // absent. The view lives as long as this Data.
    std::optional<std::string_view> GetIdentification(std::string_view transponder) const;
    // Returns the transponders of the identification joined with ";" in file order, case ignored;
    // nullopt when absent.
    std::optional<std::string_view> GetTransponder(std::string_view identification) const;
    // Returns the text of the entries: "transponder;identification" lines joined with CR LF.
    std::string Text() const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using Index = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;
    static std::optional<std::string_view> find(const Index& index, std::string_view key);

    std::vector<ChipFileEntry> items_;
    Index cacheTtoI_;  // upper-cased transponder -> identification
    Index cacheItoT_;  // upper-cased identification -> transponders joined with ";"
};

class ChipFile {
public:
    using Container = locked::Item<Data>;

    // A chip file that is not loaded; it reads and writes the setting "ChipFile" through settings.
    ChipFile(settings::Settings& settings, const gen::LogAugmentor& aug,
             const locked::Clock& clock = locked::CoarseClock());

    // Returns the normalised text of the chip file (skipped lines gone, no line ending at the end).
    Result<std::string> Get();
    // Returns the identification of the transponder; nullopt when it is not in the chip file.
    Result<std::optional<std::string>> GetIdentification(std::string_view transponder);
    // Returns the transponders (";"-joined) of the identification; nullopt when it has none.
    Result<std::optional<std::string>> GetTransponder(std::string_view identification);
    // Replaces the chip file with the text's entries, saved as the setting first; when the save fails the
    // old chip file stays and the error is returned.
    Result<void> Set(std::string_view text);
    // Set with the empty text: the setting stays, empty.
    Result<void> Clear() { return Set({}); }

    // Returns the setting "ChipFileSearchTransponder" (false when unset).
    bool SearchTransponder();
    // Returns the setting "ChipFileBibToBib" (0 when unset).
    std::int64_t BibToBibAssign();

    // The container's own operations: Read runs fn(const Ref<Data>&) -> Result<R>.
    template <class F>
    auto Read(F&& fn) {
        return item_.Read(std::forward<F>(fn));
    }
    template <class F>
    auto Write(F&& fn) {
        return item_.Write(std::forward<F>(fn));
    }
    void ReduceMem() { item_.ReduceMem(); }
    bool IsLoaded() const noexcept { return item_.IsLoaded(); }

private:
    Result<Ref<Data>> load();

    settings::Settings& settings_;
    const gen::LogAugmentor& aug_;
    Container item_;
};

}  // namespace qelserver::events::memdb::chipfile
