#include <string>

#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/singleresult.h"
#include "qelserver/pkg/events/engine/fields/resultfields/resultfields.h"
#include "qelserver/pkg/events/engine/results/overwritevalues/overwritevalues.h"

namespace qelserver::events::engine::fields::functions {

namespace {

std::string timeFieldName(std::int64_t n, int code) {
    static constexpr const char* kEndings[] = {"",         "",         "",      ".Exists", ".TimeSet",    ".Text",
                                               ".Rounded", ".Decimal", ".Info", ".Name",   ".Overwritten"};
    if (code == 0) return "T" + std::to_string(n);
    return "Time" + std::to_string(n) + kEndings[code];
}

// Returns whether exactly one non-empty overwrite value is stored for the participant and result.
bool overwritten(engine::results::overwritevalues::OverwriteValues* ov, PartID pid, std::int64_t resultID,
                 const memdb::gen::LogAugmentor& log) {
    if (!ov) return false;
    auto values = ov->Get(PartIDList{pid}, resultID);
    if (!values) {
        lib::log::Warn().Err(values.error(), "error loading overwrite values in FuncT.GetValueMultiOverwritten", log);
        return false;
    }
    return *values && (*values)->Len() == 1 && !eventmodel::variant::IsEmpty((*values)->Item(0));
}

}  // namespace

FuncT::FuncT(Fields* fields, engine::results::Results* results, TimeSubField sub)
    : SingleResultFunction("T", results), fields_(fields), sub_(sub) {
    if (sub != TimeSubField::kNone) return;
    for (int code = 3; code <= 10; ++code)
        subs_[static_cast<std::size_t>(code)] =
            std::make_unique<FuncT>(fields, results, static_cast<TimeSubField>(code));
}

RListPtr FuncT::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    const std::int64_t n = internal::RowCount(pids);
    if (params.GetParams().empty() || !results_) return lists::NewVariantList(n);
    const bool names = sub_ == TimeSubField::kName;
    auto read = internal::ReadSingle(*results_, pids, params, env, sub_ == TimeSubField::kText, !names);
    if (names) return internal::PartReader(*results_).Names(*read.ids);
    const auto& t = read.times;
    auto bools = [&](auto test) {
        auto out = lists::NewBoolList(n);
        for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = t[i] && test(i) ? 1 : 0;
        return out;
    };
    auto texts = [&](auto text) {
        auto out = lists::NewStringList(n);
        for (std::size_t i = 0; i < pids.size(); ++i)
            if (t[i]) out->Values()[i] = text(*t[i]);
        return out;
    };
    switch (sub_) {
        case TimeSubField::kExists:
            return bools([](std::size_t) { return true; });
        case TimeSubField::kTimeSet:
            return bools([&](std::size_t i) { return t[i]->DecimalTime > eventmodel::decimal::Decimal(); });
        case TimeSubField::kOverwritten: {
            auto* ov = results_->References().OverwriteValues;
            const auto& log = *results_->References().LogAugmentor;
            return bools([&](std::size_t i) { return overwritten(ov, pids[i], read.ids->Values()[i], log); });
        }
        case TimeSubField::kText:
            return texts([](const times::Time& r) { return r.TimeText; });
        case TimeSubField::kInfo:
            return texts([](const times::Time& r) { return r.InfoText; });
        default: {
            const bool rounded = sub_ == TimeSubField::kRounded;
            auto out = lists::NewVariantList(n);
            for (std::size_t i = 0; i < pids.size(); ++i)
                if (t[i])
                    out->Values()[i] = eventmodel::variant::RDecimal(rounded ? t[i]->RoundedTime : t[i]->DecimalTime);
            return out;
        }
    }
}

FieldPtr FuncT::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const {
    return internal::FoldConstantID(fields_, params, env, timeFieldName, static_cast<int>(sub_));
}

FuncWithSubField::SubField FuncT::ParseSubfield(std::string_view text) const {
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != '.')
        return {nullptr, std::string(text)};
    const auto code = resultfields::ParseSubField(text.substr(close + 2));
    if (!code) return {nullptr, std::string(text)};
    const auto at = static_cast<std::size_t>(*code);
    if (at >= subs_.size() || !subs_[at]) return {nullptr, std::string(text)};
    return {subs_[at].get(), std::string(text.substr(0, close + 1))};
}

}  // namespace qelserver::events::engine::fields::functions
