// Test support of the index tests: a field over values the test changes, and an event with handles,
// a registry, a graph and a source entity the field reads.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace qelserver::events::engine::indexes::testevent {

namespace lists = eventmodel::variant::lists;
using eventmodel::variant::Variant;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

// The values of a field by handle (empty when missing), changed by the test; counts evaluated rows.
struct Data {
    void Set(PartID pid, Variant v) {
        std::lock_guard l(mu);
        values[pid] = std::move(v);
    }
    Variant Get(PartID pid) const {
        std::lock_guard l(mu);
        auto it = values.find(pid);
        return it == values.end() ? Variant() : it->second;
    }
    mutable std::mutex mu;
    std::map<PartID, Variant> values;
    mutable std::atomic<int> rows{0};
    std::int64_t source = -1;  // entity the field reads
};

// A field named name over data; before returning it calls hook (if any) with the rows asked for.
class DataField : public fields::LeafField {
public:
    using Hook = std::function<void(const PartIDList&)>;
    DataField(std::string name, std::shared_ptr<Data> data, Hook hook = nullptr)
        : name_(std::move(name)), data_(std::move(data)), hook_(std::move(hook)) {}
    void AddDependency(fields::Dependency& dep) const override {
        if (data_->source >= 0) dep.AddEntity(data_->source);
    }
    fields::FieldPtr Copy() const override { return std::make_shared<DataField>(name_, data_, hook_); }
    lists::RListPtr GetValueMulti(const PartIDList& pids, memdb::gen::GetValueEnv*) const override {
        if (hook_) hook_(pids);
        data_->rows += static_cast<int>(pids.size());
        auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = data_->Get(pids[i]);
        return out;
    }
    std::string ToString(bool, int) const override { return name_; }

private:
    std::string name_;
    std::shared_ptr<Data> data_;
    Hook hook_;
};

class NoRecords final : public memdb::gen::Participants {
public:
    memdb::gen::Result<std::int64_t> BibByPID(PartID) override { return 0; }
    memdb::gen::Result<std::int64_t> IDByPID(PartID) override { return 0; }
};

// Handles 1..n, a registry, a graph with the source entity "Source".
struct Event {
    explicit Event(int n) {
        pids.GetNewMulti(n);
        sourceID = graph.RegisterEntity("Source", "", source);
    }
    // Returns a field over new data that reads the source entity.
    std::pair<fields::FieldPtr, std::shared_ptr<Data>> Field(const std::string& name, DataField::Hook hook = nullptr) {
        auto data = std::make_shared<Data>();
        data->source = sourceID;
        return {std::make_shared<DataField>(name, data, std::move(hook)), data};
    }
    memdb::gen::LogAugmentor log;
    NoRecords records;
    memdb::gen::PartIDs pids{records};
    fields::Fields reg{log, pids};
    dependencies::Dependencies graph{reg, log};
    dependencies::dependency::SourceEntity source;
    std::int64_t sourceID = -1;
};

}  // namespace qelserver::events::engine::indexes::testevent
