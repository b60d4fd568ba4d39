// GetValueEnv: the evaluation context that the field engine carries through every evaluation, and
// LogAugmentor, which adds the open event's ID to log entries.
//
// A context holds what an evaluation needs beyond the event data (automatic ranking, selector,
// invoice, parameters of user-defined functions, list positions, the passing being processed), the
// guards against endless recursion (context chain, recursion count, shared loop flag), the nesting
// depth for log indentation and the depth of nested parallel tasks. Each context has a short text
// ID ("417"); its copies are named after it ("417/1", "417/2", then "417/2/1").
//
// Evaluations take a GetValueEnv* that may be null: the free functions below accept a null context
// (ContextChain* are members and need one). Each parallel task works on its own Copy; copies share
// the loop flag and the read-only objects (Invoice, UDFParams, PositionXList, CurrentRawDataEntry).
//
//   auto env = NewGetValueEnv();
//   env->AutoRankID = rankID;
//   auto child = Copy(env.get());                     // for a parallel task
//   TaskTreeDepthInc(child.get());
//   if (!child->ContextChainAdd(ChainKind::kEntity, entityID)) return {};   // already under way further up
//   lib::log::Info().Msg("evaluating", eventLog, EnvLog{child.get()});
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/memdb/gen/partid.h"

namespace eventmodel {
struct RawData;
}
namespace eventmodel::invoice {
struct WithDetails;
}

namespace qelserver::events::memdb::gen {

// One parameter value of a user-defined function for one participant.
struct UDFParamValue {
    PartID PID = 0;
    eventmodel::variant::Variant Value;
};

// Upper-case parameter name -> values: one element for one participant, else indexed by handle.
using UDFParamMap = std::map<std::string, std::vector<UDFParamValue>, std::less<>>;

class GetValueEnv;

// What an entry of the context chain stands for. Guard IDs are drawn process-wide and entity IDs per
// event, so their numbers overlap: an entry matches only an entry of its own kind.
enum class ChainKind : std::uint8_t {
    kGuard,   // a calculation guard whose calculation is running
    kEntity,  // a graph entity being evaluated
};
struct ChainEntry {
    ChainKind kind;
    std::int64_t id;
    friend bool operator==(const ChainEntry&, const ChainEntry&) = default;
};

// Returns a fresh context: a new loop flag, everything else empty or 0, and an ID drawn uniformly
// from 100 to 999 (IDs need not be unique).
std::unique_ptr<GetValueEnv> NewGetValueEnv();
// Returns a child of env for a parallel or nested evaluation (a fresh context when env is null).
// Safe while other tasks copy the same parent; the parent must not change otherwise meanwhile.
std::unique_ptr<GetValueEnv> Copy(const GetValueEnv* env);

// Return the nesting depth of evaluations (0 for null) / change it by 1 (nothing for null).
int Depth(const GetValueEnv* env) noexcept;
void DepthInc(GetValueEnv* env) noexcept;
void DepthDec(GetValueEnv* env) noexcept;
// Returns the context's ID; empty for null.
std::string ID(const GetValueEnv* env);
// Return the number of parallel task levels above this context (0 for null) / change it by 1
// atomically (nothing for null).
std::int32_t TaskTreeDepthGet(const GetValueEnv* env) noexcept;
void TaskTreeDepthInc(GetValueEnv* env) noexcept;
void TaskTreeDepthDec(GetValueEnv* env) noexcept;

// A log augmenter for a context that may be null; see GetValueEnv::AugmentLog.
struct EnvLog {
    const GetValueEnv* env;
    // Returns the entry, augmented by the context when there is one, else unchanged.
    lib::log::Entry& AugmentLog(lib::log::Entry& e) const;
};

class GetValueEnv {
public:
    // Set by the code that starts an evaluation, read by the field families.
    std::int64_t AutoRankID = 0;                                      // automatic ranking of the list query, 0 for none
    std::string Selector;                                             // selector of the list query
    std::shared_ptr<const eventmodel::invoice::WithDetails> Invoice;  // invoice being evaluated
    std::shared_ptr<const UDFParamMap> UDFParams;                     // replace, never change: copies share it
    int UDFRecursionCount = 0;                                        // nested user-defined fields or functions
    std::shared_ptr<std::atomic<bool>> UDFLoopDetected;               // shared by all copies of one context
    std::shared_ptr<const std::unordered_map<PartID, std::int64_t>> PositionXList;  // position in group
    std::shared_ptr<const eventmodel::RawData> CurrentRawDataEntry;                 // passing being processed
    // Set while a text built from data is evaluated (the texts of the domain aggregates): functions
    // that reach outside the event ("openURL") answer nothing. Copies keep it.
    bool TextFromData = false;

    GetValueEnv(const GetValueEnv&) = delete;
    GetValueEnv& operator=(const GetValueEnv&) = delete;

    // Returns false, changing nothing, when the chain holds this ID of this kind; else appends it and
    // returns true.
    bool ContextChainAdd(ChainKind kind, std::int64_t id);
    // Removes the last entry of this kind and ID; nothing when there is none.
    void ContextChainRemove(ChainKind kind, std::int64_t id);
    // Returns whether the chain holds this ID of this kind.
    bool ContextChainHas(ChainKind kind, std::int64_t id) const noexcept;
    // Returns the chain itself (oldest first), not a copy.
    const std::vector<ChainEntry>& ContextChainGet() const noexcept { return contextChain_; }

    // Returns the entry with the field "env" set to the context's ID and, at depth n > 0, "|_"
    // n times in front of its message. Pass it after augmenters that add fields: a later field drops
    // the prefix.
    lib::log::Entry& AugmentLog(lib::log::Entry& e) const;

private:
    struct Token {};

public:
    explicit GetValueEnv(Token) {}

private:
    friend std::unique_ptr<GetValueEnv> NewGetValueEnv();
    friend std::unique_ptr<GetValueEnv> Copy(const GetValueEnv* env);
    friend int Depth(const GetValueEnv* env) noexcept;
    friend void DepthInc(GetValueEnv* env) noexcept;
    friend void DepthDec(GetValueEnv* env) noexcept;
    friend std::string ID(const GetValueEnv* env);
    friend std::int32_t TaskTreeDepthGet(const GetValueEnv* env) noexcept;
    friend void TaskTreeDepthInc(GetValueEnv* env) noexcept;
    friend void TaskTreeDepthDec(GetValueEnv* env) noexcept;

    std::vector<ChainEntry> contextChain_;  // guards and entities under way, oldest first
    int depth_ = 0;
    mutable std::atomic<std::int32_t> childCount_{0};  // copies made so far
    std::string envid_;
    std::atomic<std::int32_t> taskTreeDepth_{0};
};

// Adds the open event's ID to log entries; one per open event, set when the event is opened and
// again when the event ID changes while other tasks log.
class LogAugmentor {
public:
    // Sets the event ID (the event's "FileGUID" setting).
    void SetEventID(std::string eventID) {
        std::lock_guard lock(mux_);
        eventID_ = std::move(eventID);
    }
    // Returns the event ID.
    std::string EventID() const {
        std::lock_guard lock(mux_);
        return eventID_;
    }
    // Returns the entry with the field "eventID" set to the event ID.
    lib::log::Entry& AugmentLog(lib::log::Entry& e) const {
        std::lock_guard lock(mux_);
        return e.EventID(eventID_);
    }

private:
    mutable std::mutex mux_;
    std::string eventID_;
};

}  // namespace qelserver::events::memdb::gen
