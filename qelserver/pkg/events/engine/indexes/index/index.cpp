#include "qelserver/pkg/events/engine/indexes/index/index.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "eventmodel/variant/compare.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"

namespace qelserver::events::engine::indexes::index {

namespace vt = eventmodel::variant;
namespace lists = eventmodel::variant::lists;

namespace {

constexpr std::string_view kNoGraph = "Warning, Dependencies nil, should only happen in testing";

// Removes the first occurrence of pid from the bucket.
void removeFrom(PartIDList& bucket, PartID pid) {
    if (auto it = std::find(bucket.begin(), bucket.end(), pid); it != bucket.end()) bucket.erase(it);
}

}  // namespace

Index::Index(Token, FieldPtr field, memdb::gen::PartIDs& partIDs, const Settings* settings, Dependencies* graph,
             const Clock& clock)
    : dependencies_(graph),
      settings_(settings),
      partIDs_(partIDs),
      field_(std::move(field)),
      clock_(clock),
      lastUse_(clock.Now()) {}

std::shared_ptr<Index> Index::New(FieldPtr field, memdb::gen::PartIDs& partIDs, const Settings* settings,
                                  Dependencies* graph, const Clock& clock) {
    auto idx = std::make_shared<Index>(Token{}, std::move(field), partIDs, settings, graph, clock);
    idx->registerDependencies();
    try {
        idx->recalc();
    } catch (...) {
        // The graph must not keep an index that is going away.
        idx->Destroy();
        throw;
    }
    return idx;
}

std::shared_ptr<Index> Index::NewUnfilled(FieldPtr field, memdb::gen::PartIDs& partIDs, const Settings* settings,
                                          const Clock& clock) {
    auto idx = std::make_shared<Index>(Token{}, std::move(field), partIDs, settings, nullptr, clock);
    idx->destroyed_ = true;
    return idx;
}

Index::~Index() {
    if (!destroyed_) Destroy();
}

void Index::registerDependencies() {
    if (!dependencies_) {
        lib::log::Info().Msg(kNoGraph);
        return;
    }
    entityID_ = dependencies_->RegisterEntity("Index_" + field_->ToString(false, 0), "", *this);
    dependencies_->Listeners().AddParticipantAddedListener(this);
    dependencies_->Listeners().AddParticipantDeletedListener(this);
}

void Index::unregisterDependencies() {
    if (!dependencies_) {
        lib::log::Info().Msg(kNoGraph);
        return;
    }
    dependencies_->Listeners().RemoveParticipantAddedListener(this);
    dependencies_->Listeners().RemoveParticipantDeletedListener(this);
    dependencies_->UnregisterEntity(entityID_);
}

void Index::clear() {
    valueBuckets_ = Buckets();
    pidFinder_ = std::vector<Bucket*>();
    hasMixedValuesTypes_ = false;
}

void Index::recalc() {
    // Evaluated before the lock: the field may look up other indexes, or this one.
    PartIDList all = partIDs_.AllPIDs();
    lists::RListPtr values = all.empty() ? nullptr : field_->GetValueMulti(all, nullptr);
    std::unique_lock write(mux_);
    if (destroyed_) return;
    clear();
    if (all.empty()) return;
    const std::size_t n = values ? std::min(all.size(), static_cast<std::size_t>(values->Len())) : 0;
    if (n == 0) return;
    pidFinder_.assign(static_cast<std::size_t>(std::max<PartID>(0, all.back())) + 1, nullptr);
    auto file = [&](PartID pid, Bucket& bucket) {
        bucket.push_back(pid);
        if (pid > 0 && static_cast<std::size_t>(pid) < pidFinder_.size())
            pidFinder_[static_cast<std::size_t>(pid)] = &bucket;
    };
    std::string buf;
    if (values->Kind() == lists::ListKind::kString) {
        valueType_ = vt::kTypeString;
        const auto& texts = static_cast<const lists::StringList&>(*values).Values();
        for (std::size_t i = 0; i < n; ++i) {
            const internal::KeyView probe = internal::ProbeOfText(texts[i], buf);
            auto it = valueBuckets_.find(probe);
            if (it == valueBuckets_.end()) it = valueBuckets_.emplace(internal::MakeTextKey(texts[i]), Bucket()).first;
            file(all[i], it->second);
        }
        return;
    }
    const bool mixedList = values->Kind() == lists::ListKind::kVariant;
    vt::Type previous = vt::kTypeEmpty;
    for (std::size_t i = 0; i < n; ++i) {
        const Variant v = values->Item(static_cast<std::int64_t>(i));
        if (i == 0) {
            valueType_ = v.getType();
        } else if (mixedList && !hasMixedValuesTypes_ && v.getType() != previous) {
            hasMixedValuesTypes_ = true;
        }
        previous = v.getType();
        const internal::KeyView probe = internal::ProbeOf(v, buf);
        auto it = valueBuckets_.find(probe);
        if (it == valueBuckets_.end()) it = valueBuckets_.emplace(internal::MakeKey(v), Bucket()).first;
        file(all[i], it->second);
    }
}

void Index::insertChange(PartID pid, const Variant& value) {
    std::string buf;
    const internal::KeyView probe = internal::ProbeOf(value, buf);
    if (valueBuckets_.empty()) {
        valueType_ = probe.kind;
    } else if (!hasMixedValuesTypes_ && probe.kind != valueType_) {
        hasMixedValuesTypes_ = true;
    }
    auto it = valueBuckets_.find(probe);
    if (it == valueBuckets_.end()) it = valueBuckets_.emplace(internal::MakeKey(value), Bucket()).first;
    Bucket* bucket = &it->second;
    const auto slot = static_cast<std::size_t>(pid);
    if (slot >= pidFinder_.size()) pidFinder_.resize(slot + 1, nullptr);
    if (Bucket* old = pidFinder_[slot]) {
        if (old == bucket) return;
        removeFrom(*old, pid);
    }
    bucket->push_back(pid);
    pidFinder_[slot] = bucket;
}

void Index::insertChanges(const PartIDList& pids, const lists::RListPtr& values) {
    const std::size_t n = values ? std::min(pids.size(), static_cast<std::size_t>(values->Len())) : 0;
    for (std::size_t i = 0; i < n; ++i) insertChange(pids[i], values->Item(static_cast<std::int64_t>(i)));
}

void Index::Update(const PartIDList& participants) {
    lib::helpers::rpanic::Handler("Index.Update", [&] {
        if (std::find(participants.begin(), participants.end(), 0) != participants.end()) {
            // The handles after a 0 need nothing more, and those before it are filled again anyway.
            recalc();
            return;
        }
        // Temporary records (negative handles) are never indexed.
        PartIDList live;
        live.reserve(participants.size());
        for (PartID pid : participants) {
            if (pid > 0) live.push_back(pid);
        }
        if (live.empty()) return;
        lists::RListPtr values = field_->GetValueMulti(live, nullptr);
        std::unique_lock write(mux_);
        if (!destroyed_) insertChanges(live, values);
    });
}

dependencies::Result<void> Index::OnParticipantAdded(PartID pid) {
    if (pid <= 0) return {};
    const Variant value = field_->GetValue(pid, nullptr);
    std::unique_lock write(mux_);
    if (!destroyed_) insertChange(pid, value);
    return {};
}

dependencies::Result<void> Index::OnParticipantDeleted(const PartIDList& pids) {
    std::unique_lock write(mux_);
    if (pids.empty()) {
        clear();
        return {};
    }
    for (PartID pid : pids) {
        if (pid <= 0 || static_cast<std::size_t>(pid) >= pidFinder_.size()) continue;
        Bucket*& slot = pidFinder_[static_cast<std::size_t>(pid)];
        if (!slot) continue;
        removeFrom(*slot, pid);
        slot = nullptr;
    }
    return {};
}

void Index::touch() noexcept {
    const std::int64_t now = clock_.Now();
    // Written only when the second changed, so busy readers do not share a dirty cache line.
    if (lastUse_.load(std::memory_order_relaxed) != now) lastUse_.store(now, std::memory_order_relaxed);
}

bool Index::lookUpTextAsInt(const internal::KeyView& probe, const Bucket*& found) const {
    found = nullptr;
    if (hasMixedValuesTypes_ || valueType_ != vt::kTypeInt || probe.kind != vt::kTypeString) return false;
    const std::string_view text = probe.text;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return true;
    char back[24];
    const char* written = std::to_chars(back, back + sizeof back, n).ptr;
    if (std::string_view(back, static_cast<std::size_t>(written - back)) != text) return true;
    const Variant asInt = vt::RInt(n);
    std::string unused;
    if (auto it = valueBuckets_.find(internal::ProbeOf(asInt, unused)); it != valueBuckets_.end()) found = &it->second;
    return true;
}

PartIDList Index::GetEqualArray(const Variant& v) {
    touch();
    std::string buf;
    const internal::KeyView probe = internal::ProbeOf(v, buf);
    PartIDList out;
    std::shared_lock read(mux_);
    if (const Bucket* found = nullptr; lookUpTextAsInt(probe, found)) {
        if (found != nullptr) out = *found;
        return out;
    }
    if (!needsScan(probe.kind)) {
        if (auto it = valueBuckets_.find(probe); it != valueBuckets_.end()) out = it->second;
        return out;
    }
    const Variant key = buf.empty() ? v : vt::RString(buf);
    for (const auto& [k, bucket] : valueBuckets_) {
        if (vt::Equals(k.value, key, true)) out.insert(out.end(), bucket.begin(), bucket.end());
    }
    return out;
}

std::int64_t Index::GetEqualCount(const Variant& v) {
    touch();
    std::string buf;
    const internal::KeyView probe = internal::ProbeOf(v, buf);
    std::shared_lock read(mux_);
    if (const Bucket* found = nullptr; lookUpTextAsInt(probe, found)) {
        return found == nullptr ? 0 : static_cast<std::int64_t>(found->size());
    }
    if (!needsScan(probe.kind)) {
        auto it = valueBuckets_.find(probe);
        return it == valueBuckets_.end() ? 0 : static_cast<std::int64_t>(it->second.size());
    }
    const Variant key = buf.empty() ? v : vt::RString(buf);
    std::int64_t count = 0;
    for (const auto& [k, bucket] : valueBuckets_) {
        if (vt::Equals(k.value, key, true)) count += static_cast<std::int64_t>(bucket.size());
    }
    return count;
}

std::pair<PartID, bool> Index::FindFirst(const Variant& v) {
    touch();
    std::string buf;
    const internal::KeyView probe = internal::ProbeOf(v, buf);
    std::shared_lock read(mux_);
    if (auto it = valueBuckets_.find(probe); it != valueBuckets_.end() && !it->second.empty()) {
        return {it->second.front(), true};
    }
    if (const Bucket* found = nullptr; lookUpTextAsInt(probe, found)) {
        if (found != nullptr && !found->empty()) return {found->front(), true};
        return {-1, false};
    }
    if (needsScan(probe.kind)) {
        const Variant key = buf.empty() ? v : vt::RString(buf);
        for (const auto& [k, bucket] : valueBuckets_) {
            if (!bucket.empty() && vt::Equals(k.value, key, true)) return {bucket.front(), true};
        }
    }
    return {-1, false};
}

std::optional<dependencies::dependency::Dependency> Index::GetDependency() {
    dependencies::dependency::Dependency dep;
    field_->AddDependency(dep);
    return dep;
}

bool Index::DestroyIfUnused() {
    if (clock_.Now() - lastUse_.load(std::memory_order_relaxed) < kUnusedLimit.count()) return false;
    Destroy();
    return true;
}

void Index::Destroy() {
    {
        std::unique_lock write(mux_);
        if (destroyed_) return;
        destroyed_ = true;
        clear();
    }
    // Without the index's lock: the graph and the listener registry take their own.
    unregisterDependencies();
}

}  // namespace qelserver::events::engine::indexes::index
