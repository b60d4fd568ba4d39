#include "qelserver/pkg/events/engine/fields/expressions/expression.h"
#include "qelserver/pkg/events/engine/fields/expressions/filter.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "eventmodel/collate/collate.h"
#include "lib/helpers/pool/pool.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"

namespace qelserver::events::engine::fields::expressions {

namespace lists = eventmodel::variant::lists;
using eventmodel::collate::EqualFold;
using functions::ValuesOf;

namespace {

const Expression* asExpression(const FieldPtr& f) { return dynamic_cast<const Expression*>(f.get()); }
const valuefields::Field* asLiteral(const FieldPtr& f) { return dynamic_cast<const valuefields::Field*>(f.get()); }

int depthOf(const std::vector<FieldPtr>& params) {
    int d = 0;
    for (const auto& p : params) {
        if (const auto* e = asExpression(p->Self(nullptr))) d = std::max(d, e->Depth());
    }
    return d + 1;
}

bool nameIn(std::string_view name, std::span<const std::string> names) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualFold(name, n); });
}

}  // namespace

Expression::Expression(const ExprRefs* refs, FunctionPtr fn, std::vector<FieldPtr> params)
    : refs_(refs), fn_(std::move(fn)), params_(std::move(params)), depth_(0) {
    if (!fn_) throw std::invalid_argument("Expression: no function");
    for (const auto& p : params_) {
        if (!p) throw std::invalid_argument("Expression: missing parameter");
    }
    depth_ = depthOf(params_);
}

// ---- evaluation ----

RListPtr Expression::GetValueMulti(const PartIDList& pids, GetValueEnv* env) const {
    RListPtr r = fn_->GetValueMulti(pids, *this, env);
    return r ? r : lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
}

Variant Expression::GetValue(PartID pid, GetValueEnv* env) const {
    RListPtr l = GetValueMulti(PartIDList{pid}, env);
    return l->Len() > 0 ? l->Item(0) : Variant();
}

PartIDList Expression::Filter(const PartIDList& pids, GetValueEnv* env) const {
    return AcceleratedFilter(*this, refs_ ? refs_->filter : nullptr, pids, env);
}

std::vector<RListPtr> Expression::EvalParams(const PartIDList& pids, GetValueEnv* env) const {
    return EvalParamsExcept(pids, env, {});
}

std::vector<RListPtr> Expression::EvalParamsExcept(const PartIDList& pids, GetValueEnv* env,
                                                   const std::vector<bool>& skip) const {
    std::vector<RListPtr> out(params_.size());
    // The parameters to evaluate; at most a handful, so they stay on the stack as a rule.
    std::vector<std::size_t> wanted;
    wanted.reserve(params_.size());
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (i >= skip.size() || !skip[i]) wanted.push_back(i);
    }
    const bool parallel =
        pids.size() >= 2 && wanted.size() >= 2 && (!env || memdb::gen::TaskTreeDepthGet(env) < kMaxTaskTreeDepth);
    if (!parallel) {
        for (const std::size_t i : wanted) out[i] = ValuesOf(params_[i].get(), pids, env);
        return out;
    }
    // One task per parameter, each on a copy of the context one level deeper and under the crash guard.
    // Each task's time is measured; what the pool could take off the caller (all but the longest task)
    // decides whether the next evaluation hands tasks to the pool or runs them here one after the other.
    std::vector<std::chrono::nanoseconds> took(params_.size());
    auto task = [&](std::size_t i) {
        const auto start = std::chrono::steady_clock::now();
        out[i] = lib::helpers::rpanic::Handler("expression.EvalParams", [&]() -> RListPtr {
            std::unique_ptr<GetValueEnv> child = env ? memdb::gen::Copy(env) : nullptr;
            memdb::gen::TaskTreeDepthInc(child.get());
            RListPtr r = ValuesOf(params_[i].get(), pids, child.get());
            memdb::gen::TaskTreeDepthDec(child.get());
            return r;
        });
        if (!out[i]) out[i] = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
        took[i] = std::chrono::steady_clock::now() - start;
    };
    const double rows = static_cast<double>(pids.size());
    const double spare = spareNsPerRow_.load(std::memory_order_relaxed);
    if (spare >= 0 && spare * rows < static_cast<double>(std::chrono::nanoseconds(kWorthAPoolTask).count())) {
        for (const std::size_t i : wanted) task(i);
    } else {
        // The caller runs the first itself instead of waiting for a worker to pick it up.
        lib::helpers::pool::TaskGroup group;
        for (std::size_t k = 1; k < wanted.size(); ++k) group.Run([&task, i = wanted[k]] { task(i); });
        task(wanted[0]);
        group.Wait();
    }
    std::chrono::nanoseconds sum{0}, longest{0};
    for (const std::size_t i : wanted) {
        sum += took[i];
        longest = std::max(longest, took[i]);
    }
    // A preempted task only makes a measure longer: the shorter of the last two counts, so that one
    // preemption on a busy machine does not send a cheap evaluation to the pool.
    const double measured = static_cast<double>((sum - longest).count()) / rows;
    const double previous = lastNsPerRow_.exchange(measured, std::memory_order_relaxed);
    spareNsPerRow_.store(previous < 0 ? measured : std::min(previous, measured), std::memory_order_relaxed);
    return out;
}

void Expression::AddDependency(Dependency& dep) const {
    fn_->AddDependency(dep, params_);
    for (const auto& p : params_) p->AddDependency(dep);
}

// ---- structure ----

FieldPtr Expression::Copy() const {
    std::vector<FieldPtr> copies;
    copies.reserve(params_.size());
    for (const auto& p : params_) copies.push_back(p->Copy());
    return std::make_shared<Expression>(refs_, fn_, std::move(copies));
}

bool Expression::HasFunction(std::span<const std::string> names, GetFieldEnv* env) const {
    if (nameIn(fn_->GetName(), names)) return true;
    std::vector<std::string> extended;
    if (const auto* udf = dynamic_cast<const UserDefinedFunction*>(fn_.get())) {
        extended.assign(names.begin(), names.end());
        extended.push_back(udf->GetName());
        if (udf->HasFunction(extended, env)) return true;
        names = extended;
    }
    return std::any_of(params_.begin(), params_.end(), [&](const FieldPtr& p) { return p->HasFunction(names, env); });
}

bool Expression::HasField(std::span<const std::string> names) const {
    for (const auto& p : params_) {
        const FieldPtr r = p->Self(nullptr);
        if (const auto* e = asExpression(r)) {
            if (e->HasField(names)) return true;
        } else if (r && nameIn(r->ToString(false, 0), names)) {
            return true;
        }
    }
    return false;
}

std::optional<int> Expression::HasPositionX(GetFieldEnv* env) const {
    for (const auto& p : params_) {
        if (auto x = p->HasPositionX(env)) return x;
    }
    return std::nullopt;
}

RListPtr Expression::PossibleValues(int) const {
    const auto* pv = dynamic_cast<const functions::FuncWithPossibleValues*>(fn_.get());
    return pv ? pv->PossibleValues(*this) : nullptr;
}

// ---- text form ----

std::string Expression::ToString(bool multiLine, int indent) const {
    std::string out;
    if (fn_->GetType() == functions::FuncType::kFunction) {
        out = fn_->GetName() + "(";
        for (std::size_t i = 0; i < params_.size(); ++i) {
            if (i > 0) out += "; ";
            if (multiLine) out += "\n" + std::string(static_cast<std::size_t>(indent + 4), ' ');
            const FieldPtr r = params_[i]->Self(nullptr);
            const std::string text = params_[i]->ToString(multiLine, indent + 4);
            out += asExpression(r) || asLiteral(r) ? text : "[" + text + "]";
        }
        if (multiLine) out += "\n" + std::string(static_cast<std::size_t>(std::max(indent, 0)), ' ');
        return out + ")";
    }
    const auto* op = dynamic_cast<const Operator*>(fn_.get());
    if (!op) return {};
    const auto* own = dynamic_cast<const functions::OperatorWithParameterToString*>(op);
    const std::string sep = op->AddSpace() ? " " + op->GetName() + " " : op->GetName();
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (i > 0) out += sep;
        const std::string text = own ? own->ParameterToString(multiLine, indent + 4, *params_[i])
                                     : params_[i]->ToString(multiLine, indent + 4);
        const FieldPtr r = params_[i]->Self(nullptr);
        const auto* e = asExpression(r);
        if (!e && !asLiteral(r)) {
            out += "[" + text + "]";
            continue;
        }
        const auto* inner = e ? dynamic_cast<const Operator*>(e->GetFunction().get()) : nullptr;
        bool brackets = false;
        if (inner) {
            const bool natural = op->IsLeftAssociative() ? i == 0 : i + 1 == params_.size();
            brackets = inner->GetPriority() > op->GetPriority() ||
                       (inner->GetPriority() == op->GetPriority() && !op->IsAssociative() && !natural);
        }
        out += brackets ? "(" + text + ")" : text;
    }
    return out;
}

// ---- simplification ----

FieldPtr Expression::Simplify(const VariantMap* args, GetFieldEnv* env) const {
    GetFieldEnv local;
    if (!env) env = &local;
    ++env->SimplificationSteps;
    std::shared_ptr<Expression> copy;
    bool changed = false;
    // Nodes are shared once built, so the copy shares its unchanged parameters instead of copying them.
    auto ensureCopy = [&] {
        if (!copy) copy = std::make_shared<Expression>(refs_, fn_, params_);
    };
    for (std::size_t i = 0; i < params_.size(); ++i) {
        FieldPtr r = params_[i]->Self(env);
        if (r && asLiteral(r)) {
            ensureCopy();
            copy->params_[i] = std::move(r);
            continue;
        }
        if (FieldPtr s = params_[i]->Simplify(args, env)) {
            FieldPtr resolved = s->Self(env);
            ensureCopy();
            copy->params_[i] = resolved ? resolved : s;
            changed = true;
        }
    }
    if (!copy) return nullptr;
    copy->depth_ = depthOf(copy->params_);
    if (const auto* udf = dynamic_cast<const UserDefinedFunction*>(fn_.get())) {
        if (FieldPtr f = simplifyUserDefinedFunction(*udf, copy->params_, env)) return f;
    } else if (const auto* s = dynamic_cast<const functions::FuncWithSimplify*>(fn_.get())) {
        if (FieldPtr f = s->Simplify(copy->params_, env)) return f;
    }
    return changed ? copy : nullptr;
}

FieldPtr Expression::simplifyUserDefinedFunction(const UserDefinedFunction& f, const std::vector<FieldPtr>& params,
                                                 GetFieldEnv* env) const {
    const std::string name = f.GetName();
    auto& stack = env->UDFNameStack;
    if (std::find(stack.begin(), stack.end(), name) != stack.end()) return nullptr;
    if (env->SimplificationSteps > kMaxSimplificationSteps) return nullptr;
    stack.push_back(name);
    struct Pop {
        std::vector<std::string>& s;
        ~Pop() { s.pop_back(); }
    } pop{stack};

    FieldPtr body = f.ExpressionField(env);
    if (body) body = body->Self(env);
    if (!asExpression(body)) return nullptr;

    VariantMap values;
    std::vector<std::string> keptNames;
    std::vector<FieldPtr> keptParams;
    const auto& names = f.ParameterNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i >= params.size()) {
            keptNames.push_back(names[i]);
            continue;
        }
        const FieldPtr r = params[i]->Self(env);
        if (const auto* lit = asLiteral(r)) {
            values[eventmodel::collate::ToUpper(names[i])] = lit->Value;
        } else {
            keptNames.push_back(names[i]);
            keptParams.push_back(params[i]);
        }
    }
    if (values.empty()) return nullptr;
    FieldPtr simplified = body->Simplify(&values, env);
    if (!simplified) return nullptr;
    if (keptNames.empty()) return simplified;
    if (!refs_ || !refs_->userFunctions) return nullptr;
    FunctionPtr partial =
        refs_->userFunctions->NewUserDefinedFunction(name, std::move(keptNames), f.ExpressionText(), simplified);
    if (!partial) return nullptr;
    return std::make_shared<Expression>(refs_, std::move(partial), std::move(keptParams));
}

}  // namespace qelserver::events::engine::fields::expressions
