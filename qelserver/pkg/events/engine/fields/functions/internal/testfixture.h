// The fixture of the package's tests, included by them only: handles over a registry with the
// literal values, probe columns that record the handle lists they are evaluated for, the expressions
// and the fallback for unknown names.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"

namespace qelserver::events::engine::fields::functions::internal::fixture {

namespace vt = eventmodel::variant;

// A column of values by handle that records the handle lists it is evaluated for.
class Probe final : public LeafField {
public:
    Probe(std::string name, std::map<PartID, Variant> values) : name_(std::move(name)), values_(std::move(values)) {}
    FieldPtr Copy() const override { return std::make_shared<Probe>(name_, values_); }
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        {
            std::lock_guard l(mu_);
            seen_.push_back(pids);
        }
        auto out = eventmodel::variant::lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (auto it = values_.find(pids[i]); it != values_.end()) out->Values()[i] = it->second;
        }
        return out;
    }
    std::string ToString(bool, int) const override { return name_; }
    std::vector<PartIDList> Seen() const {
        std::lock_guard l(mu_);
        return seen_;
    }

private:
    std::string name_;
    std::map<PartID, Variant> values_;
    mutable std::mutex mu_;
    mutable std::vector<PartIDList> seen_;
};

class Probes final : public Handler {
public:
    std::shared_ptr<Probe> Set(const std::string& name, std::map<PartID, Variant> values) {
        return probes_[name] = std::make_shared<Probe>(name, std::move(values));
    }
    FieldPtr GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const override {
        auto it = probes_.find(std::string(text));
        return it == probes_.end() ? nullptr : it->second;
    }

private:
    std::map<std::string, std::shared_ptr<Probe>> probes_;
};

class NoParticipants final : public memdb::gen::Participants {
public:
    memdb::gen::Result<std::int64_t> BibByPID(PartID) override { return 0; }
    memdb::gen::Result<std::int64_t> IDByPID(PartID) override { return 0; }
};

// Handles 1..4 over a registry with literals, the probes, expressions and the fallback.
class BuiltinsTest : public ::testing::Test {
protected:
    BuiltinsTest() {
        reg.AddHandler(std::make_shared<valuefields::ValueFields>(), IsFieldMode::kAll, false);
        reg.AddHandler(probes, IsFieldMode::kAll, false);
        reg.AddHandler(expressions::NewExpressions(reg, nullptr, nullptr), IsFieldMode::kAll, true);
        reg.AddHandler(std::make_shared<unknownfields::UnknownFields>(), IsFieldMode::kAll, false);
    }

    // Returns the values of the text for the handles as "a|b|c", an empty value as "~".
    std::string eval(const std::string& text, const PartIDList& pids = {1, 2, 3, 4}, bool simplify = true) {
        GetFieldEnv noSimplification;
        noSimplification.NoSimplification = true;
        const FieldPtr f = reg.GetField(text, simplify ? nullptr : &noSimplification);
        return rows(f->GetValueMulti(pids, nullptr));
    }
    static std::string rows(const RListPtr& l) {
        std::string out;
        for (std::int64_t i = 0; i < l->Len(); ++i) {
            if (i > 0) out += "|";
            const Variant v = l->Item(i);
            out += vt::IsEmpty(v) ? "~" : v.toString();
        }
        return out;
    }

    memdb::gen::LogAugmentor log;
    NoParticipants participants;
    memdb::gen::PartIDs partIDs{participants};
    Fields reg{log, partIDs};
    std::shared_ptr<Probes> probes = std::make_shared<Probes>();
};

}  // namespace qelserver::events::engine::fields::functions::internal::fixture
