#include "qelserver/pkg/events/engine/fields/fields.h"

#include <algorithm>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include "lib/helpers/text.h"

namespace qelserver::events::engine::fields {

PartIDList FilterPartIDs(const PartIDList& pids, const Field& field, GetValueEnv* env) {
    PartIDList out;
    RListPtr values = field.GetValueMulti(pids, env);
    if (!values) return out;
    const auto truth = values->ToBool();
    const auto& flags = truth->Values();
    const std::size_t n = std::min(pids.size(), flags.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (flags[i] != 0) out.push_back(pids[i]);
    }
    return out;
}

RListPtr GetValueMultiPIDGaps(const PartIDList& pids, const Field& field, GetValueEnv* env) {
    auto out = eventmodel::variant::lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    PartIDList present;
    present.reserve(pids.size());
    for (PartID p : pids)
        if (p > 0) present.push_back(p);
    if (present.empty()) return out;
    RListPtr values = field.GetValueMulti(present, env);
    std::int64_t next = 0;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (pids[i] <= 0) continue;
        if (values && next < values->Len()) out->Values()[i] = values->Item(next);
        ++next;
    }
    return out;
}

PartIDList LeafField::Filter(const PartIDList& pids, GetValueEnv* env) const { return FilterPartIDs(pids, *this, env); }

Variant LeafField::GetValue(PartID pid, GetValueEnv* env) const {
    RListPtr l = GetValueMulti(PartIDList{pid}, env);
    return l && l->Len() > 0 ? l->Item(0) : Variant();
}

// ---- Fields ----

Fields::Fields(const memdb::gen::LogAugmentor& logAugmentor, memdb::gen::PartIDs& partIDs)
    : logAugmentor_(logAugmentor), partIDs_(partIDs) {}

void Fields::AddHandler(std::shared_ptr<const Handler> handler, IsFieldMode mode, bool containerize) {
    if (!handler) throw std::invalid_argument("Fields::AddHandler: no handler");
    handlers_.push_back(HandlerEntry{std::move(handler), mode, containerize});
}

void Fields::AddHandlerFirst(std::shared_ptr<const Handler> handler, IsFieldMode mode, bool containerize) {
    if (!handler) throw std::invalid_argument("Fields::AddHandlerFirst: no handler");
    handlers_.insert(handlers_.begin(), HandlerEntry{std::move(handler), mode, containerize});
    DropCache();
}

void Fields::DropCache() {
    {
        std::unique_lock write(mux_);
        items_.clear();
    }
    ClearCache();
}

FieldPtr Fields::GetField(std::string_view text, GetFieldEnv* env) {
    if (env && env->NoSimplification) return parse(text, env);
    {
        std::shared_lock read(mux_);
        if (auto it = items_.find(text); it != items_.end()) {
            // Written only once per sweep, so hot texts do not bounce the cache line between readers.
            if (!it->second.asked.load(std::memory_order_relaxed))
                it->second.asked.store(true, std::memory_order_relaxed);
            return it->second.field;
        }
    }
    const std::int64_t version = ParsingVersion();
    FieldPtr field = parse(text, env);
    store(text, field, version);
    return field;
}

FieldPtr Fields::GetFieldNil(std::string_view text, GetFieldEnv* env) {
    if (text.empty()) return nullptr;
    return GetField(text, env);
}

std::size_t Fields::CacheSize() const {
    std::shared_lock read(mux_);
    return items_.size();
}

FieldPtr Fields::parseChain(std::string_view text, GetFieldEnv* env, std::string_view& expression,
                            bool& containerize) const {
    std::string_view t = lib::helpers::TrimSpace(text);
    if (t.size() > 2 && t.front() == '[' && t.back() == ']') {
        const std::string_view inner = t.substr(1, t.size() - 2);
        if (inner.find_first_of("[]") == std::string_view::npos) t = lib::helpers::TrimSpace(inner);
    }
    expression = t;
    for (const auto& h : handlers_) {
        if (FieldPtr f = h.handler->GetField(t, h.mode, env)) {
            containerize = h.containerize;
            return f;
        }
    }
    return nullptr;
}

FieldPtr Fields::parse(std::string_view text, GetFieldEnv* env) {
    // Read before parsing: a ClearCache meanwhile makes the container parse again.
    const std::int64_t version = ParsingVersion();
    std::string_view expression;
    bool containerize = false;
    FieldPtr f = parseChain(text, env, expression, containerize);
    if (!f || !containerize) return f;
    FieldPtr self = f->Self(env);
    if (!self) return f;
    return std::make_shared<FieldContainer>(std::string(expression), *this, std::move(self), version);
}

void Fields::store(std::string_view text, FieldPtr field, std::int64_t version) {
    std::unique_lock write(mux_);
    if (auto it = items_.find(text); it != items_.end()) {
        it->second.field = std::move(field);
        it->second.version = version;
        return;
    }
    if (items_.size() >= kParseCacheLimit) sweep();
    items_.try_emplace(std::string(text), std::move(field), version);
}

void Fields::sweep() {
    const std::int64_t current = ParsingVersion();
    std::erase_if(items_, [current](const auto& kv) { return kv.second.version < current; });
    if (items_.size() < kParseCacheLimit) return;
    std::erase_if(items_, [](const auto& kv) { return !kv.second.asked.load(std::memory_order_relaxed); });
    if (items_.size() >= kParseCacheLimit) {
        items_.clear();
        return;
    }
    for (auto& kv : items_) kv.second.asked.store(false, std::memory_order_relaxed);
}

// ---- FieldContainer ----

FieldContainer::FieldContainer(std::string expression, Fields& fields, FieldPtr field, std::int64_t version,
                               bool replaceForSort, int recursionCount)
    : expression_(std::move(expression)),
      fields_(fields),
      replaceForSort_(replaceForSort),
      recursionCount_(recursionCount),
      myField_(std::move(field)),
      parsingVersion_(version) {
    if (!myField_) throw std::invalid_argument("FieldContainer: no field");
}

FieldPtr FieldContainer::getField(GetFieldEnv* env) const {
    const std::int64_t version = fields_.ParsingVersion();
    {
        std::lock_guard lock(mux_);
        if (version == parsingVersion_) return myField_;
    }
    std::string_view expression;
    bool containerize = false;
    FieldPtr f = fields_.parseChain(expression_, env, expression, containerize);
    if (f) f = f->Self(env);
    if (f && replaceForSort_) f = f->SelfForSort(recursionCount_);
    std::lock_guard lock(mux_);
    // A slower parse of an older version does not replace a newer one; without a family for the text any
    // more (only in an incomplete chain) the last field stays.
    if (version >= parsingVersion_) {
        if (f) myField_ = std::move(f);
        parsingVersion_ = version;
    }
    return myField_;
}

void FieldContainer::AddDependency(Dependency& dep) const { getField(nullptr)->AddDependency(dep); }

FieldPtr FieldContainer::Copy() const {
    FieldPtr field;
    std::int64_t version;
    {
        std::lock_guard lock(mux_);
        field = myField_;
        version = parsingVersion_;
    }
    return std::make_shared<FieldContainer>(expression_, fields_, field->Copy(), version, replaceForSort_, 0);
}

PartIDList FieldContainer::Filter(const PartIDList& pids, GetValueEnv* env) const {
    return getField(nullptr)->Filter(pids, env);
}

Variant FieldContainer::GetValue(PartID pid, GetValueEnv* env) const { return getField(nullptr)->GetValue(pid, env); }

RListPtr FieldContainer::GetValueMulti(const PartIDList& pids, GetValueEnv* env) const {
    return getField(nullptr)->GetValueMulti(pids, env);
}

bool FieldContainer::HasFunction(std::span<const std::string> names, GetFieldEnv* env) const {
    return getField(env)->HasFunction(names, env);
}

std::optional<int> FieldContainer::HasPositionX(GetFieldEnv* env) const { return getField(env)->HasPositionX(env); }

RListPtr FieldContainer::PossibleValues(int depth) const { return getField(nullptr)->PossibleValues(depth); }

FieldPtr FieldContainer::Self(GetFieldEnv* env) const { return getField(env); }

FieldPtr FieldContainer::SelfForSort(int depth) const {
    if (replaceForSort_) return shared_from_this();
    FieldPtr field;
    {
        std::lock_guard lock(mux_);
        field = myField_;
    }
    return std::make_shared<FieldContainer>(expression_, fields_, std::move(field), 0, true, depth + 1);
}

FieldPtr FieldContainer::Simplify(const VariantMap* args, GetFieldEnv* env) const {
    return getField(env)->Simplify(args, env);
}

std::string FieldContainer::ToString(bool multiLine, int indent) const {
    return getField(nullptr)->ToString(multiLine, indent);
}

}  // namespace qelserver::events::engine::fields
