// index: the value index of one field: which participants have a given value, without evaluating the
// field for everyone.
//
// The handles are grouped in buckets by their value's key: the value itself, a text lower-cased (so
// "MÜLLER" and "Müller" share a bucket); there is no conversion between kinds, so a look-up with a
// value of another kind than the index's, or in an index of mixed kinds, compares every key with the
// cross-kind equality of Variant (the number 5 matches the text "5"). The index is an entity of the
// event's dependency graph, which tells it whose values may have changed, and listens for added and
// deleted participants. Look-ups take its read lock and stamp the last use; updates evaluate the
// field before they take the write lock, so a field may itself use indexes.
//
//   auto idx = Index::New(field, partIDs, &settings, &graph);   // filled and registered
//   PartIDList same = idx->GetEqualArray(RString("smith"));    // "Smith", "SMITH", ...
//   auto [first, ok] = idx->FindFirst(RInt(5));
//   idx->Destroy();                                             // before the graph goes
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/dependencies/dependency/dependency.h"
#include "qelserver/pkg/events/engine/dependencies/listeners.h"
#include "qelserver/pkg/events/engine/fields/field.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/indexes/index/internal/key.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/locked/read_mostly_lock.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace qelserver::events::engine::indexes::index {

using dependencies::Dependencies;
using eventmodel::variant::Variant;
using fields::FieldPtr;
using memdb::gen::PartID;
using memdb::gen::PartIDList;
using memdb::gen::locked::Clock;
// The event settings; an index keeps them as the collator source but compares without one.
using Settings = fields::Settings;

class Index final : public dependencies::dependency::DependencyEntity,
                    public dependencies::ListenerParticipantAdded,
                    public dependencies::ListenerParticipantDeleted {
public:
    // An index not looked up for this long is dropped by DestroyIfUnused.
    static constexpr std::chrono::seconds kUnusedLimit{5 * 60};

    // Returns a filled index of the field, registered as the entity "Index_" + the field's text and as
    // listener of added and deleted participants; graph may be null (only in tests: never updated then).
    // partIDs, settings, graph and clock must outlive the index or its Destroy.
    static std::shared_ptr<Index> New(FieldPtr field, memdb::gen::PartIDs& partIDs, const Settings* settings,
                                      Dependencies* graph, const Clock& clock = memdb::gen::locked::CoarseClock());
    // Returns an index that holds nothing and is registered nowhere: what a field gets that asks for
    // the index being built for itself.
    static std::shared_ptr<Index> NewUnfilled(FieldPtr field, memdb::gen::PartIDs& partIDs, const Settings* settings,
                                              const Clock& clock = memdb::gen::locked::CoarseClock());
    // Leaves the graph and the listeners if Destroy has not run.
    ~Index() override;
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // Returns the first handle whose value equals v and true; -1 and false when there is none.
    std::pair<PartID, bool> FindFirst(const Variant& v);
    // Returns the handles whose value equals v (empty when none), a copy the caller owns.
    PartIDList GetEqualArray(const Variant& v);
    // Returns how many participants have the value v.
    std::int64_t GetEqualCount(const Variant& v);

    // Returns a new record of what the field reads.
    std::optional<dependencies::dependency::Dependency> GetDependency() override;
    // Does nothing: the index reads its field's values afresh on every update.
    void InfluentialsChangedConfigNotification() override {}
    // Brings these participants up to date; a 0 anywhere in the list fills the whole index anew. A crash
    // is logged ("Index.Update") and leaves the index as far as it got.
    void Update(const PartIDList& participants) override;
    // Files the new participant; never fails.
    dependencies::Result<void> OnParticipantAdded(PartID pid) override;
    // Removes the participants (an empty list: everyone, the index staying registered); never fails.
    dependencies::Result<void> OnParticipantDeleted(const PartIDList& pids) override;

    // Drops content and registrations when the index has not been looked up for kUnusedLimit; returns
    // whether it did.
    bool DestroyIfUnused();
    // Drops content and registrations; later updates change nothing and look-ups find nothing.
    void Destroy();

    // Returns the indexed field.
    const FieldPtr& Field() const noexcept { return field_; }
    // Returns the graph entity ID (-1 without a graph).
    std::int64_t EntityID() const noexcept { return entityID_; }

private:
    struct Token {};

public:
    Index(Token, FieldPtr field, memdb::gen::PartIDs& partIDs, const Settings* settings, Dependencies* graph,
          const Clock& clock);

private:
    using Bucket = PartIDList;
    using Buckets = std::unordered_map<internal::Key, Bucket, internal::KeyHash, internal::KeyEqual>;

    void registerDependencies();
    void unregisterDependencies();
    // Evaluates everyone, then replaces the content; the lock is not held by the caller.
    void recalc();
    // Files each handle under its value's key; the write lock is held.
    void insertChanges(const PartIDList& pids, const eventmodel::variant::lists::RListPtr& values);
    void insertChange(PartID pid, const Variant& value);
    void clear();
    // Returns whether a look-up of a key of this kind must compare every key; the read lock is held.
    bool needsScan(eventmodel::variant::Type kind) const noexcept { return hasMixedValuesTypes_ || kind != valueType_; }
    // A text probe in an index of integers alone: only an integer's own text (as the integer writes it)
    // equals one, so the look-up goes by that integer instead of comparing every key (an import's
    // cells against a number field). Returns whether it decided the look-up, found holding the bucket
    // or null; the read lock is held.
    bool lookUpTextAsInt(const internal::KeyView& probe, const Bucket*& found) const;
    void touch() noexcept;

    Dependencies* dependencies_;
    const Settings* settings_;
    memdb::gen::PartIDs& partIDs_;
    const FieldPtr field_;
    const Clock& clock_;
    std::atomic<std::int64_t> lastUse_;  // coarse seconds; written by look-ups under the read lock
    Buckets valueBuckets_;
    bool hasMixedValuesTypes_ = false;
    eventmodel::variant::Type valueType_ = eventmodel::variant::kTypeEmpty;
    std::vector<Bucket*> pidFinder_;  // indexed by handle; buckets stay put in the node-based map
    bool destroyed_ = false;
    mutable memdb::gen::locked::ReadMostlyLock mux_;  // guards the tables, the kind fields and destroyed_
    std::int64_t entityID_ = -1;
};

}  // namespace qelserver::events::engine::indexes::index
