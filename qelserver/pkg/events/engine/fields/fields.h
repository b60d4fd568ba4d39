// fields: the field engine's registry of one open event: the handler chain of the field families, the
// parse cache and the re-parsable FieldContainer.
//
//   field.h   Field, FieldPtr, LeafField, Handler, IsFieldMode, GetFieldEnv, FilterPartIDs
//   fields.h  Settings, Fields (AddHandler, GetField, ClearCache), FieldContainer
//   family.h  FamilyField, FamilyName, FindName, FamilyReadWarning: the shape of the field families
//   calc.h    CalcMux, DeadlockMap, CalcEnv: guards of lazily calculated values
//   arrayeval.h  MultiEvalArraySimple, MultiEvalArray: columns evaluated in parallel tasks
//   query.h   GetQuery, Query, SortMode: filter, sort, multiply and limit all handles
//
// The engine builds the registry, adds the families in its fixed order (the first that recognises a
// text wins) and then shares it. GetField trims the text, unwraps a single bracketed name, and caches
// the field under the text exactly as given. Families whose names can change meaning (results,
// custom fields, user fields, ...) are added with containerize set: their fields come wrapped in a
// FieldContainer, which parses its text again after ClearCache raised the registry's version.
//
// The cache is bounded: a store that finds kParseCacheLimit texts drops those of older versions, then
// those not asked for since the last such sweep, and when every one of them was, all of them. A dropped
// text is merely parsed again.
//
//   Fields registry(eventLog, partIDs);
//   registry.SetSettings(&settings);
//   registry.AddHandler(std::make_shared<positionfields::PositionFields>(), IsFieldMode::kAll, false);
//   registry.AddHandler(resultFields, IsFieldMode::kBuiltIn, true);
//   FieldPtr f = registry.GetField("[Bib]", nullptr);   // the same field as GetField("Bib")
//   registry.ClearCache();                             // containers parse again at their next use
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "qelserver/pkg/events/engine/fields/field.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/locked/rw_lock.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace qelserver::events::engine::fields {

// The event settings as the registry and its queries need them.
class Settings {
public:
    virtual ~Settings() = default;
    // Returns a collator of the event's language for the calling task.
    virtual eventmodel::collate::Collator GetCollator() const = 0;
    // Returns the date layout (eventmodel/datelayout) the event writes dates in texts with.
    virtual std::string LayoutDateFormat() const = 0;
};

class Fields {
public:
    // The number of texts the parse cache holds at most.
    static constexpr std::size_t kParseCacheLimit = 10'000;

    // An empty registry at version 1; the augmenter and the handles must outlive it.
    Fields(const memdb::gen::LogAugmentor& logAugmentor, memdb::gen::PartIDs& partIDs);
    Fields(const Fields&) = delete;
    Fields& operator=(const Fields&) = delete;

    // Appends a family to the handler chain; call before the registry is shared. One handler may be
    // added several times with different modes.
    void AddHandler(std::shared_ptr<const Handler> handler, IsFieldMode mode, bool containerize);
    // Puts a family at the head of the chain and forgets every cached parse (they may now mean
    // something else); for families that must win over those an event was built with.
    void AddHandlerFirst(std::shared_ptr<const Handler> handler, IsFieldMode mode, bool containerize);

    // Returns the field of the text from the cache or, on a miss, parsed and then cached; null when no
    // family recognises it. With env->NoSimplification the cache is neither read nor written.
    FieldPtr GetField(std::string_view text, GetFieldEnv* env);
    // Returns null for an empty text, else GetField.
    FieldPtr GetFieldNil(std::string_view text, GetFieldEnv* env);
    // Raises the version, so every container parses its text again at its next use.
    void ClearCache() noexcept { parsingVersion_.fetch_add(1, std::memory_order_acq_rel); }
    // Forgets every cached parse and raises the version: every text is parsed again, as by a new
    // registry.
    void DropCache();
    // Returns the current version (1 for a new registry).
    std::int64_t ParsingVersion() const noexcept { return parsingVersion_.load(std::memory_order_acquire); }
    // Returns the number of texts in the parse cache.
    std::size_t CacheSize() const;

    // Sets the event settings; call before the registry is shared.
    void SetSettings(const Settings* settings) noexcept { settings_ = settings; }
    // Return the event settings (null before SetSettings), the augmenter and the handles.
    const Settings* GetSettings() const noexcept { return settings_; }
    const memdb::gen::LogAugmentor& LogAugmentor() const noexcept { return logAugmentor_; }
    memdb::gen::PartIDs& PartIDs() const noexcept { return partIDs_; }

private:
    friend class FieldContainer;

    struct Entry {
        Entry(FieldPtr f, std::int64_t v) : field(std::move(f)), version(v) {}
        FieldPtr field;
        std::int64_t version;
        mutable std::atomic<bool> asked{false};  // asked for since the last sweep
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    struct HandlerEntry {
        std::shared_ptr<const Handler> handler;
        IsFieldMode mode;
        bool containerize;
    };

    // Returns the handler chain's field of the text (the text trimmed and unwrapped as by GetField),
    // without the cache.
    FieldPtr parse(std::string_view text, GetFieldEnv* env);
    // Returns the winning handler's field unwrapped, with its entry's containerize flag; null when none
    // wins. expression receives the trimmed and unwrapped text.
    FieldPtr parseChain(std::string_view text, GetFieldEnv* env, std::string_view& expression,
                        bool& containerize) const;
    void store(std::string_view text, FieldPtr field, std::int64_t version);
    // Makes room for one more text; the write lock is held.
    void sweep();

    std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> items_;
    std::atomic<std::int64_t> parsingVersion_{1};
    std::vector<HandlerEntry> handlers_;
    mutable memdb::gen::locked::RwLock mux_;  // guards items_
    const memdb::gen::LogAugmentor& logAugmentor_;
    const Settings* settings_ = nullptr;
    memdb::gen::PartIDs& partIDs_;
};

// A field that parses its text again once the registry's version has moved on, then forwards every
// operation to what that parse gave. Made by the registry for containerizing families.
class FieldContainer final : public Field {
public:
    // A container of the text (trimmed, unwrapped) parsed at version into field, which must not be null;
    // version 0 means never parsed.
    FieldContainer(std::string expression, Fields& fields, FieldPtr field, std::int64_t version,
                   bool replaceForSort = false, int recursionCount = 0);

    // Returns the text the container parses.
    const std::string& Expression() const noexcept { return expression_; }

    void AddDependency(Dependency& dep) const override;
    FieldPtr Copy() const override;
    PartIDList Filter(const PartIDList& pids, GetValueEnv* env) const override;
    Variant GetValue(PartID pid, GetValueEnv* env) const override;
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override;
    bool HasFunction(std::span<const std::string> names, GetFieldEnv* env) const override;
    std::optional<int> HasPositionX(GetFieldEnv* env) const override;
    RListPtr PossibleValues(int depth) const override;
    FieldPtr Self(GetFieldEnv* env) const override;
    // Returns this container when it stands for the sort form already, else a new container of the
    // sort form that parses at its first use.
    FieldPtr SelfForSort(int depth) const override;
    FieldPtr Simplify(const VariantMap* args, GetFieldEnv* env) const override;
    std::string ToString(bool multiLine, int indent) const override;

private:
    // Returns the current field, parsed again first when the registry's version has changed.
    FieldPtr getField(GetFieldEnv* env) const;

    const std::string expression_;
    Fields& fields_;
    const bool replaceForSort_;
    const int recursionCount_;
    mutable std::mutex mux_;  // guards myField_ and parsingVersion_ together
    mutable FieldPtr myField_;
    mutable std::int64_t parsingVersion_;
};

}  // namespace qelserver::events::engine::fields
