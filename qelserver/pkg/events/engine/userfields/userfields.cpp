#include "qelserver/pkg/events/engine/userfields/userfields.h"

#include <algorithm>
#include <utility>

#include <pugixml.hpp>

#include "eventmodel/collate/collate.h"
#include "eventmodel/record/record.h"
#include "lib/log/log.h"

namespace qelserver::events::engine::userfields {

namespace lists = eventmodel::variant::lists;
using eventmodel::UserDefinedField;
using eventmodel::variant::Variant;

namespace {

std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// Raises the context's recursion count for one evaluation and lowers it again on return.
struct RecursionScope {
    explicit RecursionScope(GetValueEnv* env) : env(env) { ++env->UDFRecursionCount; }
    ~RecursionScope() { --env->UDFRecursionCount; }
    GetValueEnv* env;
};

// Returns whether the context's loop flag is set; makes one for a context without.
bool loopDetected(GetValueEnv* env) {
    if (!env->UDFLoopDetected) env->UDFLoopDetected = std::make_shared<std::atomic<bool>>(false);
    return env->UDFLoopDetected->load(std::memory_order_acquire);
}

void setLoop(GetValueEnv* env) { env->UDFLoopDetected->store(true, std::memory_order_release); }

struct NamePush {
    NamePush(GetFieldEnv* env, const std::string& name) : stack(env->UDFNameStack) { stack.push_back(name); }
    ~NamePush() { stack.pop_back(); }
    std::vector<std::string>& stack;
};

bool onStack(const GetFieldEnv* env, const std::string& name) {
    return std::find(env->UDFNameStack.begin(), env->UDFNameStack.end(), name) != env->UDFNameStack.end();
}

}  // namespace

// ---------------------------------------------------------------------------------------------- UserField

UserField::UserField(std::string name, std::string expression, UserFields& owner, bool register_)
    : Name(std::move(name)), Expression(std::move(expression)), owner_(owner), caches_(register_) {
    if (register_ && owner_.Graph()) entityID_ = owner_.Graph()->RegisterEntity("UDF-" + Name, "", *this);
}

UserField::~UserField() = default;

void UserField::destroy() {
    if (entityID_ >= 0 && owner_.Graph()) owner_.Graph()->UnregisterEntity(entityID_);
    entityID_ = -1;
    // A field reading itself, directly or through others, holds itself through its expression.
    std::lock_guard l(mux_);
    expressionField_.reset();
}

FieldPtr UserField::ForwardField(GetFieldEnv* env) const {
    {
        std::lock_guard l(mux_);
        if (expressionField_) return expressionField_;
    }
    FieldPtr parsed = owner_.Registry().GetField(Expression, env);
    std::lock_guard l(mux_);
    if (!expressionField_) expressionField_ = std::move(parsed);
    return expressionField_;
}

std::string UserField::MarshalJSON() const {
    std::string out;
    eventmodel::record::AppendJSONString(out, Expression);
    return out;
}

fields::RListPtr UserField::GetValueMulti(const PartIDList& pids, GetValueEnv* env) const {
    std::unique_ptr<GetValueEnv> own;
    if (!env) {
        own = memdb::gen::NewGetValueEnv();
        env = own.get();
    }
    const auto n = static_cast<std::int64_t>(pids.size());
    if (env->UDFRecursionCount > kMaxFieldRecursion || loopDetected(env)) {
        setLoop(env);
        return lists::NewIntList(n);
    }
    RecursionScope scope(env);
    const FieldPtr expr = ForwardField(nullptr);
    if (!expr) return lists::NewIntList(n);
    if (!caches_) return expr->GetValueMulti(pids, env);

    // Cached rows are copied under the read lock; the expression runs with no lock held.
    PartIDList missing;
    std::vector<std::uint8_t> missingRows;  // by row of pids
    fields::RListPtr out;
    {
        std::shared_lock l(cacheMux_);
        out = cache_.Read(pids, missingRows, missing);
    }
    if (!out) {
        fields::RListPtr values = expr->GetValueMulti(pids, env);
        std::unique_lock l(cacheMux_);
        cache_.Store(pids, *values);
        return values;
    }
    if (missing.empty()) return out;
    const fields::RListPtr computed = expr->GetValueMulti(missing, env);
    out = internal::FillRows(std::move(out), missingRows, *computed);
    std::unique_lock l(cacheMux_);
    cache_.Store(missing, *computed);
    return out;
}

fields::Variant UserField::GetValue(PartID pid, GetValueEnv* env) const {
    return GetValueMulti(PartIDList{pid}, env)->Item(0);
}

PartIDList UserField::Filter(const PartIDList& pids, GetValueEnv* env) const {
    std::unique_ptr<GetValueEnv> own;
    if (!env) {
        own = memdb::gen::NewGetValueEnv();
        env = own.get();
    }
    // No cache and not the evaluation limit, but a field filtering on itself must end before the
    // thread's stack does.
    thread_local int filterDepth = 0;
    if (filterDepth >= kMaxFilterRecursion) return {};
    ++filterDepth;
    struct Leave {
        ~Leave() { --filterDepth; }
    } leave;
    const FieldPtr expr = ForwardField(nullptr);
    if (!expr) return {};
    return expr->Filter(pids, env);
}

void UserField::AddDependency(Dependency& dep) const {
    if (std::find(dep.UDFInvolved.begin(), dep.UDFInvolved.end(), Name) != dep.UDFInvolved.end()) return;
    dep.UDFInvolved.push_back(Name);
    dep.AddEntity(owner_.EntityID());
    if (const FieldPtr expr = ForwardField(nullptr)) expr->AddDependency(dep);
}

FieldPtr UserField::Copy() const { return std::make_shared<UserField>(Name, Expression, owner_, false); }

bool UserField::HasFunction(std::span<const std::string> names, GetFieldEnv* env) const {
    GetFieldEnv fresh;
    if (!env) env = &fresh;
    if (onStack(env, Name)) return false;
    NamePush push(env, Name);
    const FieldPtr expr = ForwardField(env);
    return expr && expr->HasFunction(names, env);
}

std::optional<int> UserField::HasPositionX(GetFieldEnv* env) const {
    GetFieldEnv fresh;
    if (!env) env = &fresh;
    if (onStack(env, Name)) return std::nullopt;
    NamePush push(env, Name);
    const FieldPtr expr = ForwardField(nullptr);
    return expr ? expr->HasPositionX(env) : std::nullopt;
}

FieldPtr UserField::Simplify(const fields::VariantMap* args, GetFieldEnv* env) const {
    if (!env || onStack(env, Name)) return nullptr;
    NamePush push(env, Name);
    const FieldPtr expr = ForwardField(env);
    return expr ? expr->Simplify(args, env) : nullptr;
}

FieldPtr UserField::SelfForSort(int depth) const {
    const FieldPtr expr = ForwardField(nullptr);
    if (!expr) return shared_from_this();
    if (depth > kMaxForwardDepth) return expr;
    return expr->SelfForSort(depth + 1);
}

fields::RListPtr UserField::PossibleValues(int depth) const {
    if (depth > kMaxForwardDepth) return nullptr;
    const FieldPtr expr = ForwardField(nullptr);
    return expr ? expr->PossibleValues(depth + 1) : nullptr;
}

std::optional<Dependency> UserField::GetDependency() {
    Dependency dep;
    if (const FieldPtr expr = ForwardField(nullptr)) expr->AddDependency(dep);
    return dep;
}

void UserField::Update(const PartIDList& pids) {
    std::unique_lock l(cacheMux_);
    if (std::find(pids.begin(), pids.end(), 0) != pids.end()) {
        cache_.Clear();
        return;
    }
    cache_.Drop(pids);
}

// ------------------------------------------------------------------------------------ UserDefinedFunction

UserDefinedFunction::UserDefinedFunction(std::string name, std::vector<std::string> params, std::string expression,
                                         const UserFields& owner, FieldPtr body)
    : Name(std::move(name)),
      Params(std::move(params)),
      Expression(std::move(expression)),
      owner_(owner),
      body_(std::move(body)) {}

FieldPtr UserDefinedFunction::ExpressionField(GetFieldEnv* env) const {
    {
        std::lock_guard l(mux_);
        if (body_) return body_;
    }
    // Parsed outside the lock: a body that reaches this function again while simplifying, or two
    // functions parsed crosswise by two tasks, must not wait for themselves.
    GetFieldEnv fresh;
    if (!env) env = &fresh;
    FieldPtr parsed;
    {
        NamePush push(env, Name);
        parsed = owner_.Registry().GetField(Expression, env);
    }
    std::lock_guard l(mux_);
    if (!body_) body_ = std::move(parsed);
    return body_;
}

void UserDefinedFunction::release() const {
    // A body calling its own function holds the function through its call node.
    std::lock_guard l(mux_);
    body_.reset();
}

bool UserDefinedFunction::HasFunction(std::span<const std::string> names, GetFieldEnv* env) const {
    GetFieldEnv fresh;
    if (!env) env = &fresh;
    if (onStack(env, Name)) return false;
    NamePush push(env, Name);
    const FieldPtr body = ExpressionField(env);
    return body && body->HasFunction(names, env);
}

fields::RListPtr UserDefinedFunction::evalBound(const PartIDList& pids, const std::vector<fields::RListPtr>& values,
                                                std::size_t offset, GetValueEnv* env) const {
    auto bound = std::make_shared<memdb::gen::UDFParamMap>();
    const std::size_t m = std::min(Params.size(), values.size());
    if (pids.size() == 1) {
        for (std::size_t i = 0; i < m; ++i) {
            (*bound)[eventmodel::collate::ToUpper(Params[i])] = {
                {pids[0], values[i]->Item(static_cast<std::int64_t>(offset))}};
        }
    } else {
        PartID maxPID = 0;
        for (const PartID h : pids) maxPID = std::max(maxPID, h);
        for (std::size_t i = 0; i < m; ++i) {
            auto& slot = (*bound)[eventmodel::collate::ToUpper(Params[i])];
            slot.resize(static_cast<std::size_t>(maxPID) + 1);
            for (std::size_t r = 0; r < pids.size(); ++r) {
                slot[static_cast<std::size_t>(pids[r])] = {pids[r], values[i]->Item(static_cast<std::int64_t>(r))};
            }
        }
    }
    env->UDFParams = std::move(bound);
    const FieldPtr body = ExpressionField(nullptr);
    if (!body) return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    return body->GetValueMulti(pids, env);
}

fields::RListPtr UserDefinedFunction::GetValueMulti(const PartIDList& pids, const fields::functions::FuncParams& params,
                                                    GetValueEnv* env) const {
    std::unique_ptr<GetValueEnv> own;
    if (!env) {
        own = memdb::gen::NewGetValueEnv();
        env = own.get();
    }
    const auto n = static_cast<std::int64_t>(pids.size());
    if (env->UDFRecursionCount > kMaxFunctionRecursion || loopDetected(env)) {
        setLoop(env);
        return lists::NewVariantList(n);
    }
    RecursionScope scope(env);
    struct Restore {
        GetValueEnv* env;
        std::shared_ptr<const memdb::gen::UDFParamMap> saved;
        ~Restore() { env->UDFParams = std::move(saved); }
    } restore{env, env->UDFParams};

    const std::vector<fields::RListPtr> values = params.EvalParams(pids, env);
    const bool anyNegative = std::any_of(pids.begin(), pids.end(), [](PartID h) { return h < 0; });
    if (pids.size() <= 1 || !anyNegative) return evalBound(pids, values, 0, env);
    // Temporary records cannot be indexed by handle: one at a time.
    auto out = lists::NewVariantList(n);
    for (std::size_t r = 0; r < pids.size(); ++r) {
        out->Values()[r] = evalBound(PartIDList{pids[r]}, values, r, env)->Item(0);
    }
    return out;
}

void UserDefinedFunction::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    dep.AddEntity(owner_.EntityID());
    const std::int64_t version = owner_.Registry().ParsingVersion();
    {
        std::shared_lock l(memoMux_);
        if (memoInfluentials_ && memoVersion_ == version) {
            dep.AddEntities(*memoInfluentials_);
            if (memoInterRecord_) dep.InterRecordDependency = true;
            return;
        }
    }
    const std::string self[] = {Name};
    GetFieldEnv fresh;
    const FieldPtr body = ExpressionField(nullptr);
    std::vector<std::int64_t> ids;
    bool interRecord = false;
    if (body && !body->HasFunction(self, &fresh)) {
        Dependency collected;
        body->AddDependency(collected);
        ids = collected.GetEntityIDs();
        interRecord = collected.InterRecordDependency;
    }
    dep.AddEntities(ids);
    if (interRecord) dep.InterRecordDependency = true;
    std::unique_lock l(memoMux_);
    memoInfluentials_ = std::move(ids);
    memoVersion_ = version;
    memoInterRecord_ = interRecord;
}

// --------------------------------------------------------------------------------------------- UserFields

UserFields::UserFields(fields::Fields& fields, Dependencies* graph, const memdb::gen::LogAugmentor& logAugmentor,
                       settings::Settings* settings)
    : fields_(fields), graph_(graph), logAugmentor_(logAugmentor), settings_(settings) {
    if (graph_) {
        entityID_ = graph_->RegisterEntity("UserFields", "", *this);
    } else {
        lib::log::Warn().Msg("Warning, dependencies nil, should only happen in testing.", logAugmentor_);
    }
    load();
}

UserFields::~UserFields() {
    std::unique_lock l(localMux_);
    for (auto& [name, f] : userfields_) f->destroy();
    for (auto& [name, f] : userfuncs_) f->release();
    if (graph_) graph_->UnregisterEntity(entityID_);
}

std::vector<UserDefinedField> UserFields::Get() const {
    std::shared_lock l(localMux_);
    return list_;
}

void UserFields::load() {
    {
        std::shared_lock l(localMux_);
        for (auto& [name, f] : userfields_) f->destroy();
        for (auto& [name, f] : userfuncs_) f->release();
    }
    std::vector<UserDefinedField> defs;
    const std::string text = settings_ ? eventmodel::variant::ToString(settings_->GetValueNoError("UserFields")) : "";
    if (!text.empty() && text[0] == '[') {
        auto r = eventmodel::record::ListFromJSON<UserDefinedField>(text);
        if (r) {
            defs = std::move(*r);
        } else {
            lib::log::Warn().Msg("Warning, parsing UserFields from JSON failed.", logAugmentor_);
        }
    } else if (!text.empty() && text[0] == '<') {
        pugi::xml_document doc;
        const std::string wrapped = "<Fields>" + text + "</Fields>";
        const pugi::xml_parse_result r = doc.load_buffer(wrapped.data(), wrapped.size());
        if (!r) lib::log::Warn().Msg("Warning, parsing UserFields from XML failed.", logAugmentor_);
        // After a fault the elements read before it are in the tree all the same.
        for (const pugi::xml_node f : doc.child("Fields").children("Field")) {
            defs.push_back({f.attribute("Name").value(), f.text().get(), f.attribute("Note").value(), ""});
        }
    }

    std::vector<UserDefinedField> list;
    FieldTable newFields;
    FuncTable newFuncs;
    for (auto& d : defs) {
        const auto open = d.Name.find('(');
        const auto close = d.Name.find(')');
        if (open != std::string::npos && open > 0 && close != std::string::npos && close > open) {
            std::string name = d.Name.substr(0, open);
            std::vector<std::string> params;
            std::string_view inner = std::string_view(d.Name).substr(open + 1, close - open - 1);
            for (;;) {
                const auto semi = inner.find(';');
                params.push_back(trim(inner.substr(0, semi)));
                if (semi == std::string_view::npos) break;
                inner.remove_prefix(semi + 1);
            }
            std::string key = eventmodel::collate::ToUpper(name);
            newFuncs[std::move(key)] =
                std::make_shared<UserDefinedFunction>(std::move(name), std::move(params), d.Expression, *this);
        } else {
            std::string key = eventmodel::collate::ToUpper(d.Name);
            if (!newFields.contains(key))
                newFields.emplace(std::move(key), std::make_shared<UserField>(d.Name, d.Expression, *this, true));
        }
        list.push_back(std::move(d));
    }
    std::unique_lock l(localMux_);
    list_ = std::move(list);
    userfields_ = std::move(newFields);
    userfuncs_ = std::move(newFuncs);
}

lib::log::errors::Result<void> UserFields::Set(const std::vector<UserDefinedField>& definitions) {
    if (!settings_) return std::unexpected(lib::log::errors::New("no settings"));
    const std::string json = eventmodel::record::ToJSON(definitions);
    auto saved = settings_->SaveValue("UserFields", eventmodel::variant::RString(json), 0, 0);
    if (!saved) return std::unexpected(std::move(saved.error()));
    load();
    if (graph_) {
        graph_->EntityDataChanged(entityID_, 0);
        graph_->FieldMeaningsChanged();
    } else {
        fields_.ClearCache();
    }
    return {};
}

FieldPtr UserFields::GetField(std::string_view text, fields::IsFieldMode, GetFieldEnv*) const {
    const std::string key = eventmodel::collate::ToUpper(text);
    std::shared_lock l(localMux_);
    const auto it = userfields_.find(key);
    return it == userfields_.end() ? nullptr : it->second;
}

FunctionPtr UserFields::GetFunction(std::string_view upperName) const {
    std::shared_lock l(localMux_);
    const auto it = userfuncs_.find(std::string(upperName));
    return it == userfuncs_.end() ? nullptr : it->second;
}

FunctionPtr UserFields::NewUserDefinedFunction(const std::string& name, std::vector<std::string> parameterNames,
                                               const std::string& expressionText, FieldPtr body) const {
    return std::make_shared<UserDefinedFunction>(name, std::move(parameterNames), expressionText, *this,
                                                 std::move(body));
}

}  // namespace qelserver::events::engine::userfields
