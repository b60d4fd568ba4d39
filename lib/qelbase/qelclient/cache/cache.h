// cache: answers of the event server kept by the typed client for as long as the change counter
// they were read under has not moved. A value is stored under prefix "_" key with the counter it
// belongs to and is found only with exactly that counter; a task drops every entry that nobody has
// stored or hit for more than two minutes (a sweep every 10 s), and past kMaxEntries entries or
// kMaxBytes of texts (pictures and thumbnails are kept whole) the entries used least lately go at
// once (keys such as setting names come from clients). Values are shared, never copied: whoever gets
// one must not change it.
//
//   auto c = NewCache(counters);                        // counters: the client's ModJobIDs
//   const auto mid = c->ModJobIDSettings();             // read before the request
//   if (auto hit = c->Get<std::vector<Contest>>("CONTEST", "0", mid)) return *hit;
//   c->Add("CONTEST", "0", std::make_shared<const std::vector<Contest>>(fetched), mid);
//
// Prefixes in use (key; counter): "CONTEST" (contest ID, 0 for all; settings), "CUSTOMFIELDS" (empty;
// settings), "ENTRYFEES" (empty; settings), "GROUPTIMES" (group-time type; settings), "SETTING" (the
// setting's name as asked; settings), "SNP" (the name prefix; settings), "SPLITS" ("ALL"; settings);
// "PICTURES", "PICTHUMBS", "CERTS", "CERTTHUMBS", "registration" are chosen by their users.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "lib/qelbase/qelclient/cache/clock.h"

namespace lib::qelbase::qelclient::cache {

// The source of the event's change counters.
class ModJobIDs {
public:
    virtual ~ModJobIDs() = default;
    // Returns the event's general change counter.
    virtual std::int64_t ModJobID() = 0;
    // Returns the settings change counter (ModJobIDAllSettings).
    virtual std::int64_t ModJobIDSettings() = 0;
};

inline constexpr std::string_view kContest = "CONTEST";
inline constexpr std::string_view kCustomFields = "CUSTOMFIELDS";
inline constexpr std::string_view kEntryFees = "ENTRYFEES";
inline constexpr std::string_view kGroupTimes = "GROUPTIMES";
inline constexpr std::string_view kSetting = "SETTING";
inline constexpr std::string_view kSettingNamesByPrefix = "SNP";
inline constexpr std::string_view kSplits = "SPLITS";

// One stored value with its counter and the time of its last store or hit.
struct Item {
    std::shared_ptr<const void> value;
    const std::type_info* type = nullptr;
    std::int64_t modID = 0;
    Clock::TimePoint lastUse{};
    std::size_t bytes = 0;  // what the value holds, as BytesOf counts it
};

// Returns what a stored value holds for the byte bound: a text its length, anything else its size
// (the bound is there for the large texts; records are counted by their number).
template <class T>
std::size_t BytesOf(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return sizeof(T) + value.size();
    } else {
        return sizeof(T);
    }
}

class Cache final : public ModJobIDs {
public:
    static constexpr auto kSweepEvery = std::chrono::seconds(10);
    static constexpr auto kIdleLimit = std::chrono::seconds(120);
    // Entries kept at most; past it an eighth of them, those used least lately, go.
    static constexpr std::size_t kMaxEntries = 4096;
    // Bytes of values (BytesOf) kept at most; past it those used least lately go until an eighth is
    // free. A value larger than the bound is not kept.
    static constexpr std::size_t kMaxBytes = std::size_t(128) << 20;

    ~Cache() override;
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    // Returns the value of prefix "_" key if it was stored with exactly modID and as a T, else null
    // (an entry stored under another counter stays as it is).
    template <class T>
    std::shared_ptr<const T> Get(std::string_view prefix, std::string_view key, std::int64_t modID) {
        std::shared_ptr<const void> v = get(prefix, key, modID, typeid(T));
        const T* p = static_cast<const T*>(v.get());
        return std::shared_ptr<const T>(std::move(v), p);
    }
    // Stores the value under prefix "_" key with modID, replacing what was there.
    template <class T>
    void Add(std::string_view prefix, std::string_view key, std::shared_ptr<const T> value, std::int64_t modID) {
        const std::size_t bytes = value ? BytesOf(*value) : 0;
        add(prefix, key, std::move(value), typeid(T), modID, bytes);
    }
    // Removes the entry of prefix "_" key, if any.
    void Delete(std::string_view prefix, std::string_view key);
    // Stops the sweep for good; the entries stay and can still be read and written.
    void Close();

    // Return the counters of the source, asked now; the cache itself never asks them.
    std::int64_t ModJobID() override { return midGetter_.ModJobID(); }
    std::int64_t ModJobIDSettings() override { return midGetter_.ModJobIDSettings(); }

private:
    friend std::shared_ptr<Cache> NewCache(ModJobIDs& midGetter, std::shared_ptr<const Clock> clock);
    Cache(ModJobIDs& midGetter, std::shared_ptr<const Clock> clock);
    std::shared_ptr<const void> get(std::string_view prefix, std::string_view key, std::int64_t modID,
                                    const std::type_info& type);
    void add(std::string_view prefix, std::string_view key, std::shared_ptr<const void> value,
             const std::type_info& type, std::int64_t modID, std::size_t bytes);
    void reduce();
    using Entry = std::pair<const std::string, Item>;
    // Under mu_: drops the entries used least lately, the newest last, down to seven eighths of
    // kMaxEntries and of kMaxBytes.
    void dropLeastUsed(const Entry* newest, std::vector<std::shared_ptr<const void>>& dropped);

    // Not noexcept on purpose: the map then keeps each entry's hash, so a lookup compares keys only
    // on an equal hash.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    ModJobIDs& midGetter_;
    const std::shared_ptr<const Clock> clock_;
    const bool steady_;  // clock_ is SystemClock(): its reading on a hit is made without a call
    std::mutex mu_;      // items_, every Item in it, bytes_ and recent_
    std::unordered_map<std::string, Item, KeyHash, std::equal_to<>> items_;
    std::size_t bytes_ = 0;  // the sum of the items' bytes
    // Entries of items_ stored or hit lately, placed by a few bytes of their key: a hit on one of them skips the hash
    // and the bucket division, which cost more than the rest of a hit. Cleared wherever entries go.
    static constexpr std::size_t kRecent = 16;
    std::array<Entry*, kRecent> recent_{};
    std::mutex closeMu_;
    std::condition_variable_any closed_;
    bool isClosed_ = false;  // guarded by closeMu_
    std::mutex joinMu_;
    std::thread reducer_;
};

// Returns an empty cache and starts its sweep on the clock; the counter source must outlive it.
std::shared_ptr<Cache> NewCache(ModJobIDs& midGetter, std::shared_ptr<const Clock> clock = SystemClock());

}  // namespace lib::qelbase::qelclient::cache
