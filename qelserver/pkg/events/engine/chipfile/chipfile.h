// chipfile: the chip file of an open event as the engine holds it. ChipFile wraps the chip-file store
// of the in-memory tables (transponder codes to identifications) and makes it one entity of the
// dependency graph: replacing or clearing it marks it changed for all participants, so every value
// that looks up chips is calculated again. Every other operation is the store's.
//
//   ChipFile chips(mdb.ChipFile(), graph);                 // entity "ChipFile"
//   if (auto r = chips.Set("A1;101\r\nA2;102"); !r) return r;
//   auto id = chips.GetIdentification("a1");               // "101"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/tableaccess/tableaccess.h"
#include "qelserver/pkg/events/memdb/chipfile/chipfile.h"

namespace qelserver::events::engine::chipfile {

using dependencies::Dependencies;
using lib::log::errors::Result;
using Store = memdb::chipfile::ChipFile;

class ChipFile final : public dependencies::dependency::SourceEntity, public tableaccess::TableAccess<Store> {
public:
    // Wraps the store and registers it in the graph as "ChipFile"; both must outlive the wrapper.
    ChipFile(Store& store, Dependencies& graph);
    // Takes the entity out of the graph.
    ~ChipFile() override;
    ChipFile(const ChipFile&) = delete;
    ChipFile& operator=(const ChipFile&) = delete;

    // ---- writes that mark the chip file changed ----

    // Replaces the entries by those of the text (saved as the setting first); then marks. Returns the
    // store's error, with the old chip file kept and nothing marked.
    Result<void> Set(std::string_view text);
    // Set with the empty text.
    Result<void> Clear() { return Set({}); }

    // ---- passed through to the store ----

    Result<std::string> Get() { return store_.Get(); }
    Result<std::optional<std::string>> GetIdentification(std::string_view transponder) {
        return store_.GetIdentification(transponder);
    }
    Result<std::optional<std::string>> GetTransponder(std::string_view identification) {
        return store_.GetTransponder(identification);
    }
    bool SearchTransponder() { return store_.SearchTransponder(); }
    std::int64_t BibToBibAssign() { return store_.BibToBibAssign(); }
    // Returns the store itself.

    // ---- as a graph entity: a source that reads nothing ----

    // Returns the ID the chip file is registered under.
    std::int64_t EntityID() const noexcept { return entityID_; }

private:
    Dependencies& dependencies_;
    std::int64_t entityID_;
};

}  // namespace qelserver::events::engine::chipfile
