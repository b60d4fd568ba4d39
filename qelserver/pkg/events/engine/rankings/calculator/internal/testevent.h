// The fixture of the ranking tests: the engine wrappers' event with literals, the test's columns
// (values per handle the test changes at will, each column an entity of the graph), expressions and
// the fallback; participants as bare handles; a clock the test moves. Included only by tests.
//
//   class RankingTest : public internal::RankingEvent {};
//   TEST_F(RankingTest, X) {
//     auto pids = handles(3);
//     set("Time", pids[0], RInt(10));
//     auto r = ranking(def({"Sex"}, {"Time"}));
//     r->GetRanks(pids, nullptr);
//     clockAt += std::chrono::seconds(301);
//   }
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "qelserver/pkg/events/engine/contests/contests.h"
#include "qelserver/pkg/events/engine/enginetest/enginetest.h"
#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/engine/rankings/calculator/calculator.h"

namespace qelserver::events::engine::rankings::calculator::internal {

// One column: a value per handle, the graph entity it stands for and whether it reads others' data.
struct ColumnData {
    std::vector<Variant> byHandle;
    std::int64_t entityID = -1;
    bool interRecord = false;
    // Lists of one kind come back as that kind's list (as the engine's own fields give them), else as
    // Variants.
    bool typed = false;
    mutable std::atomic<int> evaluations{0};  // list evaluations (GetValueMulti)
};

class ColumnField final : public fields::LeafField {
public:
    ColumnField(std::string name, std::shared_ptr<const ColumnData> data)
        : name_(std::move(name)), data_(std::move(data)) {}
    void AddDependency(fields::Dependency& dep) const override {
        if (data_->entityID >= 0) dep.AddEntity(data_->entityID);
        if (data_->interRecord) dep.InterRecordDependency = true;
    }
    fields::FieldPtr Copy() const override { return std::make_shared<ColumnField>(name_, data_); }
    lists::RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        ++data_->evaluations;
        auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const PartID p = pids[i];
            if (p >= 0 && static_cast<std::size_t>(p) < data_->byHandle.size()) out->Values()[i] = data_->byHandle[p];
        }
        if (!data_->typed || pids.empty()) return out;
        const auto& v = out->Values();
        const auto kind = v[0].getType();
        for (const Variant& x : v)
            if (x.getType() != kind) return out;
        auto typedList = [&](auto list, auto get) {
            for (std::size_t i = 0; i < v.size(); ++i) list->Values()[i] = get(v[i]);
            return lists::RListPtr(list);
        };
        const auto n = static_cast<std::int64_t>(v.size());
        namespace vt = eventmodel::variant;
        if (kind == vt::kTypeInt) return typedList(lists::NewIntList(n), [](const Variant& x) { return x.asInt(); });
        if (kind == vt::kTypeDecimal)
            return typedList(lists::NewDecimalList(n), [](const Variant& x) { return x.asDecimal(); });
        if (kind == vt::kTypeString)
            return typedList(lists::NewStringList(n), [](const Variant& x) { return std::string(x.asText()); });
        return out;
    }
    std::string ToString(bool, int) const override { return name_; }

private:
    std::string name_;
    std::shared_ptr<const ColumnData> data_;
};

class Columns final : public fields::Handler {
public:
    fields::FieldPtr GetField(std::string_view text, fields::IsFieldMode, fields::GetFieldEnv*) const override {
        const std::string upper = eventmodel::collate::ToUpper(text);
        if (auto f = fields.find(upper); f != fields.end()) return f->second;
        auto it = columns.find(upper);
        return it == columns.end() ? nullptr : std::make_shared<ColumnField>(std::string(text), it->second);
    }
    std::map<std::string, std::shared_ptr<ColumnData>> columns;  // by upper-case name
    std::map<std::string, fields::FieldPtr> fields;              // the test's own fields, by upper-case name
};

class RankingEvent : public enginetest::EngineEvent {
protected:
    struct Source final : dependencies::dependency::SourceEntity {};

    void SetUp() override {
        EngineEvent::SetUp();
        if (HasFatalFailure()) return;
        namespace f = fields;
        registry().AddHandler(std::make_shared<f::valuefields::ValueFields>(), f::IsFieldMode::kAll, false);
        registry().AddHandler(columns_, f::IsFieldMode::kAll, false);
        registry().AddHandler(f::expressions::NewExpressions(registry(), nullptr, nullptr), f::IsFieldMode::kAll, true);
        registry().AddHandler(std::make_shared<f::unknownfields::UnknownFields>(), f::IsFieldMode::kAll, false);
        dlm_ = fields::NewDeadlockMap();
        refs.Fields = &registry();
        refs.PartIDs = &mdb().PartIDs();
        refs.Dependencies = &graph();
        refs.LogAugmentor = &aug();
        refs.DLM = dlm_.get();
        refs.Now = [this] { return clockAt; };
    }
    void TearDown() override {
        for (auto& r : rankings_) r->Destroy();
        rankings_.clear();
        contests_.reset();
        for (auto& [name, id] : sources_) graph().UnregisterEntity(id);
        EngineEvent::TearDown();
    }

    // Returns the engine's contests part over the event's table, which later rankings read.
    contests::Contests& contestsPart() {
        if (!contests_) {
            contests_ = std::make_unique<contests::Contests>(mdb().Contests(), graph());
            refs.Contests = contests_.get();
        }
        return *contests_;
    }
    // Returns n new handles.
    PartIDList handles(int n) { return mdb().PartIDs().GetNewMulti(n); }
    // Sets the column's value for the handle, making the column (an entity of the graph) when new.
    void set(const std::string& column, PartID pid, Variant v) {
        ColumnData& c = data(column);
        if (static_cast<std::size_t>(pid) >= c.byHandle.size()) c.byHandle.resize(static_cast<std::size_t>(pid) + 1);
        c.byHandle[static_cast<std::size_t>(pid)] = std::move(v);
    }
    ColumnData& data(const std::string& column) {
        auto& c = columns_->columns[eventmodel::collate::ToUpper(column)];
        if (!c) {
            c = std::make_shared<ColumnData>();
            sources_[column] = graph().RegisterEntity("Column" + column, "", source_);
            c->entityID = sources_[column];
        }
        return *c;
    }
    // Makes the name stand for the test's own field.
    void field(const std::string& name, fields::FieldPtr f) {
        columns_->fields[eventmodel::collate::ToUpper(name)] = std::move(f);
    }
    // Returns a calculator of the definition, destroyed at the end of the test.
    RankingPtr ranking(eventmodel::Ranking d, bool isAutoRank = false) {
        rankings_.push_back(Ranking::NewRankingFromModel(std::move(d), isAutoRank, refs));
        return rankings_.back();
    }
    static eventmodel::Ranking def(std::vector<std::string> group, std::vector<std::string> sort,
                                   std::vector<bool> desc = {}, bool ties = false, std::string filter = "") {
        eventmodel::Ranking d;
        d.ID = 5;
        d.Name = "Overall";
        d.Group = std::move(group);
        d.Sort = std::move(sort);
        d.SortDesc = std::move(desc);
        d.UseTies = ties;
        d.Filter = std::move(filter);
        return d;
    }
    // Returns the ranks as one list.
    static std::vector<std::int64_t> ranks(const lists::IntListPtr& l) { return l->Values(); }

    References refs;
    std::chrono::steady_clock::time_point clockAt{std::chrono::hours(1000)};

private:
    std::shared_ptr<Columns> columns_ = std::make_shared<Columns>();
    Source source_;
    std::map<std::string, std::int64_t> sources_;
    std::unique_ptr<fields::DeadlockMap> dlm_;
    std::vector<RankingPtr> rankings_;
    std::unique_ptr<contests::Contests> contests_;
};

}  // namespace qelserver::events::engine::rankings::calculator::internal
