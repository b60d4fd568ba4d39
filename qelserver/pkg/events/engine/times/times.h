// times: computed times, the time-format language, the rounding modes and the slot store of times.
//
// Every time is a Decimal of seconds (1 s is 10000). A format text ("h:mm:ss,kk", "+HH:MM:ss,kk", "UTC")
// is parsed once into a TimeFormat, kept in a process-wide cache, and then writes values as text; an
// unwritable case (a negative value without sign marker, a date-time format without reference) is an
// empty text. A rounding mode (0 to 102; a negative mode m means 20 - m) selects a rounding function.
// A TimeStore keeps computed times in numbered slots, slot 0 meaning no time, and formats each record's
// text on its first formatted read.
//
//   const auto format = times::GetTimeFormat("h:mm:ss,kk");       // hold it for a whole list
//   format->FormatTime(decimal::FromRaw(37234500));                // "1:02:03,45"
//   times::FormatTime(decimal::FromInt(-5), "+m:ss");              // "-0:05", through the cache
//   times::RoundTime(decimal::FromRaw(120001), 1);                 // 13: up to a whole second
//
//   times::TimeStore store;
//   times::Slot slot = store.AddItem({t, t, "m:ss", "", false});  // times, format text, info
//   store.GetItem(slot, true)->TimeText;                           // "2:05" for t = 125.9 s
//   store.Read([&](const times::TimeStoreReader& r) { return r.GetItem(slot, false)->DecimalTime; });
//
// A writer that makes the same records again and again (a recalculation) names the format text by an
// interned key and puts the times: a slot already holding that unformatted record is left as it is,
// found from a compact summary of each slot without reading the record itself.
//
//   const times::FormatKey key = times::InternFormat("m:ss");      // once, held by the writer
//   store.Write([&](times::TimeStoreWriter& w) { slot = w.Put(slot, t, t, key); });
//
// Records live in segments of a fixed number of slots. A task that makes many new records at once fills
// a TimeStoreBlock: whole segments of its own, filled without the lock and handed to the store under it.
//
//   times::TimeStoreBlock block(store);                             // one per task
//   times::Slot mine = block.AddItem({t, t, "m:ss", "", false});    // readers see it after Publish
//   block.Publish();                                                // also when the block ends
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/decimal/decimal.h"

namespace eventmodel::record {
struct Table;
}

namespace qelserver::events::engine::times {

using eventmodel::datetime::DateTime;
using eventmodel::decimal::Decimal;

// The optional date-time that the two date-time formats add the value to.
using Reference = std::optional<DateTime>;

// ---- computed times ---------------------------------------------------------------------------------

// One computed time.
struct Time {
    Decimal DecimalTime;   // not rounded
    Decimal RoundedTime;   // after the owner's rounding mode
    std::string TimeText;  // the format text until isFormatted, then the text of RoundedTime
    std::string InfoText;  // stored with the time, not interpreted here
    bool isFormatted = false;

    friend bool operator==(const Time&, const Time&) = default;
};
// Returns the JSON table of a time record: "DecimalTime", "RoundedTime", "TimeText", "InfoText".
const eventmodel::record::Table& JSONTable(const Time*);

// ---- formats ----------------------------------------------------------------------------------------

enum class tfPlusMinus : std::uint8_t {
    kNone = 0,   // no sign marker: a negative value cannot be written
    kPlus = 1,   // "+": the sign is always written
    kMinus = 2,  // "-": the sign is written for negative values
};

enum class tfType : std::uint8_t {
    kLiteral = 0,
    kDays = 1,            // D
    kHours = 2,           // H
    kHours12 = 3,         // G, hours on a 12-hour clock
    kMinutes = 4,         // M
    kSeconds = 5,         // S
    kFraction = 6,        // K, the four decimal places of the second
    kAmPm = 7,            // a: "am" / "pm"
    kAmPmCapitals = 8,    // A: "AM" / "PM"
    kDateTime = 9,        // the whole format "UTC"
    kDateTimeShort = 10,  // the whole format "UTC2"
};

struct timeFormatPart {
    tfType partType = tfType::kLiteral;
    int digits = 0;    // letters of the element, at most 4
    int flex = 0;      // capital letters of the element (for K: capital K at the end)
    std::string text;  // a literal part's text

    friend bool operator==(const timeFormatPart&, const timeFormatPart&) = default;
};

// A parsed format: read-only once parsed, shared by every task.
struct TimeFormat {
    std::string format;  // the text that was parsed
    tfPlusMinus plusMinus = tfPlusMinus::kNone;
    bool modulo = false;  // "%": the value wraps at 24 h, 1 h or 1 min
    bool usesDays = false;
    bool usesHours = false;
    bool usesMinutes = false;
    bool usesSeconds = false;
    std::vector<timeFormatPart> parts;

    // Returns the value written in this format; empty for a negative value without sign marker and for
    // a date-time format without reference. Fractions are cut, never rounded.
    std::string FormatTime(Decimal value, const Reference& reference = std::nullopt) const;
};

// Returns the parsed format of the text, from the process-wide cache or parsed and cached now; the empty
// text is "h:mm:ss,kk". Never fails. The format stays valid while it is held, also past a cache reset.
std::shared_ptr<const TimeFormat> GetTimeFormat(std::string_view format);

// Returns the parsed format of the text as GetTimeFormat does, without the cache: for texts from data,
// which a caller keeps only as long as its own memo.
TimeFormat ParseTimeFormat(std::string_view format);

// Returns the value written in the format text (GetTimeFormat, then its FormatTime). Callers writing
// many values in one format hold the TimeFormat instead.
std::string FormatTime(Decimal value, std::string_view format, const Reference& reference = std::nullopt);

// A format text with its process-wide number: equal texts get equal numbers, different texts different
// ones. Number 0 (past the many thousand texts the process numbers) compares equal to nothing.
struct FormatKey {
    std::string text;
    std::uint32_t id = 0;
};
// Returns the key of the format text, numbering the text now when it is new. Takes a process-wide lock:
// callers make the keys of their texts once and hold them.
FormatKey InternFormat(std::string_view format);

// ---- rounding ---------------------------------------------------------------------------------------

// Returns the value rounded by the mode: 1-4 up to 1, 0.1, 0.01, 0.001 s; 11-14 to the nearest, halves
// away from zero; 21-24 down; 100 up to a minute, 101 to a minute towards zero, 102 to a minute with a
// positive remainder of 30 s or more up, otherwise towards zero. A negative mode m acts as 20 - m; other
// modes, the largest 64-bit value and results beyond the range leave the value unchanged.
Decimal RoundTime(Decimal value, int mode);
// Returns true when RoundTime leaves every value unchanged in the mode (0, 5, 15, 25, unknown modes).
bool RoundsNothing(int mode);

// ---- the slot store ---------------------------------------------------------------------------------

// A slot of a TimeStore; 0 is no time.
using Slot = std::uint32_t;

class TimeStore;
class TimeStoreBlock;

namespace internal {
// What Put compares of a slot, kept apart from the records so that a writer comparing many slots
// reads a few bytes of each: the times, and the key of the format text of an unformatted record
// without info text (0 for any other record, and when the rounded time is too far off to keep).
struct SlotCheck {
    std::int64_t time = 0;
    std::int32_t roundedOffset = 0;  // RoundedTime - DecimalTime
    std::uint32_t format = 0;

    // Returns the check of a record whose format text is the key's (0: not known to be).
    static SlotCheck Of(const Time& record, std::uint32_t format) noexcept;
    // Returns true when the slot holds the unformatted record {time, rounded, the text of format id, no
    // info}; never for format 0.
    bool Holds(Decimal t, Decimal rounded, std::uint32_t formatID) const noexcept {
        return formatID != 0 && format == formatID && time == t.Raw() &&
               static_cast<std::int64_t>(roundedOffset) == rounded.Raw() - t.Raw();
    }
};
}  // namespace internal

// The view that Read hands to its callback, under the store's read lock.
class TimeStoreReader {
public:
    // Returns the record in the slot, or nullptr for slot 0 and slots beyond the store; with `format`
    // the record is formatted first (once: the first formatted read's reference counts). The record
    // stays valid while the callback runs; without `format`, read only its times and InfoText, since a
    // concurrent formatted read may write its TimeText.
    const Time* GetItem(Slot slot, bool format, const Reference& reference = std::nullopt) const;
    // Returns a copy of the record in the slot (formatted first with `format`), or nullopt for slot 0
    // and slots beyond the store; safe beside readers that format the same record.
    std::optional<Time> CopyItem(Slot slot, bool format, const Reference& reference = std::nullopt) const;
    // Returns the DecimalTime of the record in the slot from the slot's summary, without reading the
    // record; nullopt for slot 0 and slots beyond the store.
    std::optional<Decimal> GetDecimalTime(Slot slot) const;

private:
    friend class TimeStore;
    friend class TimeStoreWriter;
    explicit TimeStoreReader(const TimeStore& store) : store_(&store) {}
    const TimeStore* store_;
};

// The view that Write hands to its callback, under the store's write lock.
class TimeStoreWriter {
public:
    // Returns the slot now holding the record: the last freed slot, else a new one at the end.
    Slot AddItem(Time record);
    // Returns the slot now holding the record: the slot itself when it is in the store, else AddItem's.
    Slot UpdateItem(Slot slot, Time record);
    // As TimeStoreReader::GetItem.
    const Time* GetItem(Slot slot, bool format, const Reference& reference = std::nullopt) const {
        return reader_.GetItem(slot, format, reference);
    }
    // Returns the slot now holding the unformatted record {time, rounded, the key's text, no info}: the
    // slot itself untouched when it holds that record already (told without reading the record), else
    // what UpdateItem returns for it.
    Slot Put(Slot slot, Decimal time, Decimal rounded, const FormatKey& format);
    // One record of HoldsRun: what Put would be given.
    struct PutValue {
        Decimal time, rounded;
        const FormatKey* format;
    };
    // Returns true when the slots first, first + 1, ... hold the records of the values in that order, so
    // that Put would leave each as it is: an owner whose slots lie side by side checks them in one look.
    template <std::size_t N>
    bool HoldsRun(Slot first, const PutValue (&values)[N]) const noexcept;
    // As TimeStoreReader::GetDecimalTime.
    std::optional<Decimal> GetDecimalTime(Slot slot) const;
    // Frees the slot (slot 0 and slots beyond the store are ignored) and returns 0, the owner's no time.
    // An owner frees each slot it holds at most once.
    Slot RemoveItem(Slot slot);
    // Empties the store: only slot 0 remains, nothing is free.
    void RemoveAll();
    // Makes room for this many slots in all, so that filling them moves no segment table.
    void Reserve(std::size_t slots);

private:
    friend class TimeStore;
    explicit TimeStoreWriter(TimeStore& store) : reader_(store), store_(&store) {}
    // The check of a slot through the segment looked at last: a writer visiting one owner's slots one
    // after another finds most of them with one comparison instead of the segment table's lookups.
    const internal::SlotCheck* check(Slot slot) const noexcept;
    // Forgets that segment; every change of the segment table or of a segment's size calls it.
    void forgetSegment() const noexcept { cursorSegment_ = kNoSegment; }
    // AddItem and UpdateItem of a record whose format text is the key's id (0: not known to be).
    Slot add(Time record, std::uint32_t format);
    Slot update(Slot slot, Time record, std::uint32_t format);
    // Put of a slot that does not hold the record yet.
    Slot putNew(Slot slot, Decimal time, Decimal rounded, const FormatKey& format);
    TimeStoreReader reader_;
    TimeStore* store_;
    static constexpr std::size_t kNoSegment = static_cast<std::size_t>(-1);
    mutable std::size_t cursorSegment_ = kNoSegment;
    mutable const internal::SlotCheck* cursorChecks_ = nullptr;
    mutable std::size_t cursorSize_ = 0;
};

// Computed times in slots, under one reader/writer lock. The methods below take the lock themselves;
// Read and Write run a callback under it, so an owner can do many steps under one lock.
class TimeStore {
public:
    TimeStore();
    TimeStore(const TimeStore&) = delete;
    TimeStore& operator=(const TimeStore&) = delete;

    // Returns what the callback (taking a const TimeStoreReader&) returns, run under the read lock.
    template <class F>
    decltype(auto) Read(F&& callback) const {
        std::shared_lock lock(mux_);
        const TimeStoreReader reader(*this);
        return std::forward<F>(callback)(reader);
    }
    // Returns what the callback (taking a TimeStoreWriter&) returns, run under the write lock.
    template <class F>
    decltype(auto) Write(F&& callback) {
        std::unique_lock lock(mux_);
        TimeStoreWriter writer(*this);
        return std::forward<F>(callback)(writer);
    }

    // As the TimeStoreWriter methods, each under the write lock.
    Slot AddItem(Time record);
    Slot UpdateItem(Slot slot, Time record);
    Slot RemoveItem(Slot slot);
    void RemoveAll();
    // Returns a copy of the record in the slot (formatted first with `format`), or nullopt for slot 0 and
    // slots beyond the store; under the read lock.
    std::optional<Time> GetItem(Slot slot, bool format, const Reference& reference = std::nullopt) const;

private:
    friend class TimeStoreReader;
    friend class TimeStoreWriter;
    friend class TimeStoreBlock;

    using Check = internal::SlotCheck;

    // A record and whether its text is formatted, published for readers that do not take formatMux_.
    struct Entry {
        Time record;
        std::atomic<bool> formatted{false};

        Entry() = default;
        explicit Entry(Time t) : record(std::move(t)), formatted(record.isFormatted) {}
        Entry(Entry&& o) noexcept : record(std::move(o.record)), formatted(o.formatted.load()) {}
        Entry& operator=(Entry&& o) noexcept {
            record = std::move(o.record);
            formatted.store(o.formatted.load());
            return *this;
        }
    };

    // The record in the slot, formatted first when asked; the caller holds mux_ (shared or exclusive).
    const Time* get(Slot slot, bool format, const Reference& reference) const;
    // A copy of the record in the slot, formatted first when asked; the caller holds mux_.
    std::optional<Time> copy(Slot slot, bool format, const Reference& reference) const;

    // Slot s is record s % kSegmentSlots of segment s / kSegmentSlots. A segment never holds more than
    // kSegmentSlots records, so a full one never moves them; slots past a segment's end are not in the
    // store.
    static constexpr std::size_t kSegmentSlots = 1024;
    // The records of a segment and their checks, index by index.
    struct Segment {
        std::vector<Entry> entries;
        std::vector<Check> checks;

        std::size_t size() const noexcept { return entries.size(); }
        std::size_t capacity() const noexcept { return entries.capacity(); }
        void clear() noexcept {
            entries.clear();
            checks.clear();
        }
        void reserve(std::size_t n) {
            entries.reserve(n);
            checks.reserve(n);
        }
        void push(Time record, Check check) {
            entries.emplace_back(std::move(record));
            checks.push_back(check);
        }
    };

    // The entry of a slot in the store, else nullptr; the caller holds mux_.
    Entry* entry(Slot slot) const noexcept {
        std::size_t at = 0;
        Segment* s = segmentOf(slot, at);
        return s ? &s->entries[at] : nullptr;
    }
    // The check of a slot in the store, else nullptr; the caller holds mux_.
    Check* check(Slot slot) const noexcept {
        std::size_t at = 0;
        Segment* s = segmentOf(slot, at);
        return s ? &s->checks[at] : nullptr;
    }
    // The segment of a slot in the store with the slot's index in it, else nullptr; the caller holds mux_.
    Segment* segmentOf(Slot slot, std::size_t& at) const noexcept {
        const std::size_t seg = slot / kSegmentSlots;
        if (slot == 0 || seg >= segments_.size()) return nullptr;
        Segment& s = segments_[seg];
        at = slot % kSegmentSlots;
        return at < s.checks.size() ? &s : nullptr;
    }
    // Stores the record in the slot's place (the slot is in the store) with its check.
    void set(Slot slot, Time record, std::uint32_t format);
    // Appends a segment and returns its number; under mux_. A spare's storage comes with its old
    // records still in it, for the caller to clear (a block does so outside the lock).
    std::size_t newSegment();

    mutable std::shared_mutex mux_;
    // Serialises the first formatting of records by readers sharing mux_.
    mutable std::mutex formatMux_;
    // Slot 0 always holds an empty record and is never handed out. Mutable for formatting on read.
    mutable std::vector<Segment> segments_;
    std::size_t appendSegment_ = 0;  // the segment that AddItem fills when no slot is free
    std::vector<Segment> spare_;     // emptied segments whose storage RemoveAll keeps for reuse
    std::vector<Slot> freeIndexes_;  // used last in, first out
    std::uint64_t generation_ = 0;   // raised by RemoveAll: a block's segment taken before it is gone
};

// New records of one task, made without the store's lock: the block takes whole segments of the store
// and fills them itself, so its slots are known at once, while readers see its records only once it
// publishes them (a full segment at once, the rest on Publish or when the block ends), under the
// store's write lock. Until then a reader finds no record in those slots. Not for use by two threads.
class TimeStoreBlock {
public:
    explicit TimeStoreBlock(TimeStore& store) : store_(store) {}
    // Publishes what is left.
    ~TimeStoreBlock() { Publish(); }
    TimeStoreBlock(const TimeStoreBlock&) = delete;
    TimeStoreBlock& operator=(const TimeStoreBlock&) = delete;

    // Returns the slot now holding the record, a new one of the block's own segment.
    Slot AddItem(Time record);
    // Returns the slot now holding the record that TimeStoreWriter::Put makes, a new one as AddItem's.
    Slot Put(Decimal time, Decimal rounded, const FormatKey& format);
    // Hands the records added so far to the store; the block goes on in a new segment.
    void Publish();
    // Returns the store the block fills.
    TimeStore& Store() const noexcept { return store_; }

private:
    Slot add(Time record, std::uint32_t format);

    TimeStore& store_;
    TimeStore::Segment segment_;    // the records of segment number index_ so far
    std::size_t index_ = 0;         // 0: no segment taken yet (segment 0 is never a block's)
    std::uint64_t generation_ = 0;  // the store's generation when the segment was taken
};

// ---- inline writer steps of a recalculation ----

inline const internal::SlotCheck* TimeStoreWriter::check(Slot slot) const noexcept {
    if (slot == 0) return nullptr;
    const std::size_t seg = slot / TimeStore::kSegmentSlots;
    if (seg != cursorSegment_) {
        if (seg >= store_->segments_.size()) return nullptr;
        const auto& checks = store_->segments_[seg].checks;
        cursorSegment_ = seg;
        cursorChecks_ = checks.data();
        cursorSize_ = checks.size();
    }
    const std::size_t at = slot % TimeStore::kSegmentSlots;
    return at < cursorSize_ ? cursorChecks_ + at : nullptr;
}

inline Slot TimeStoreWriter::Put(Slot slot, Decimal time, Decimal rounded, const FormatKey& format) {
    const TimeStore::Check* c = check(slot);
    if (c && c->Holds(time, rounded, format.id)) return slot;
    return putNew(slot, time, rounded, format);
}

template <std::size_t N>
bool TimeStoreWriter::HoldsRun(Slot first, const PutValue (&values)[N]) const noexcept {
    const TimeStore::Check* c = check(first);
    // The run's slots lie in the segment of its first one, all of them in the store.
    if (!c || first % TimeStore::kSegmentSlots + N > cursorSize_) return false;
    bool holds = true;
#pragma GCC unroll 8
    for (std::size_t k = 0; k < N; ++k) holds &= c[k].Holds(values[k].time, values[k].rounded, values[k].format->id);
    return holds;
}

inline std::optional<Decimal> TimeStoreReader::GetDecimalTime(Slot slot) const {
    const TimeStore::Check* c = store_->check(slot);
    if (!c) return std::nullopt;
    return Decimal::FromRaw(c->time);
}

inline std::optional<Decimal> TimeStoreWriter::GetDecimalTime(Slot slot) const {
    const internal::SlotCheck* c = check(slot);
    if (!c) return std::nullopt;
    return Decimal::FromRaw(c->time);
}

}  // namespace qelserver::events::engine::times
