// Test support of the query and column tests: a family of named columns with values per handle, and
// a registry over handles 1..n with the position family and a German collator.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/fields/positionfields/positionfields.h"

namespace qelserver::events::engine::fields::testcolumns {

namespace lists = eventmodel::variant::lists;
namespace vt = eventmodel::variant;

using Values = std::map<PartID, Variant>;

// A column: the value of each handle (empty when missing), as a typed list when all values are of one
// kind, else a VariantList. The name "Crash" throws. Counts how often it is evaluated.
class Column final : public LeafField {
public:
    Column(std::string name, Values values) : name_(std::move(name)), values_(std::move(values)) {}
    FieldPtr Copy() const override { return std::make_shared<Column>(name_, values_); }
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        ++evaluations;
        if (name_ == "Crash") throw std::logic_error("column crashed");
        std::vector<Variant> v;
        v.reserve(pids.size());
        for (PartID p : pids) {
            auto it = values_.find(p);
            v.push_back(it == values_.end() ? Variant() : it->second);
        }
        return typed(std::move(v));
    }
    std::string ToString(bool, int) const override { return name_; }
    mutable std::atomic<int> evaluations{0};

private:
    static RListPtr typed(std::vector<Variant> v) {
        if (v.empty()) return lists::NewVariantList(0);
        const vt::Type kind = v[0].getType();
        for (const auto& x : v) {
            if (x.getType() != kind) return lists::VariantList::FromValues(std::move(v));
        }
        auto fill = [&](auto list, auto get) {
            for (std::size_t i = 0; i < v.size(); ++i) list->Values()[i] = get(v[i]);
            return RListPtr(list);
        };
        const auto n = static_cast<std::int64_t>(v.size());
        switch (kind) {
            case vt::kTypeInt:
                return fill(lists::NewIntList(n), [](const Variant& x) { return x.asInt(); });
            case vt::kTypeString:
                return fill(lists::NewStringList(n), [](const Variant& x) { return std::string(x.asText()); });
            case vt::kTypeDecimal:
                return fill(lists::NewDecimalList(n), [](const Variant& x) { return x.asDecimal(); });
            case vt::kTypeBool:
                return fill(lists::NewBoolList(n), [](const Variant& x) { return std::uint8_t(x.asBool()); });
            case vt::kTypeFloat:
                return fill(lists::NewFloat64List(n), [](const Variant& x) { return x.asFloat(); });
            default:
                return lists::VariantList::FromValues(std::move(v));
        }
    }
    std::string name_;
    Values values_;
};

class Columns final : public Handler {
public:
    std::shared_ptr<Column> Set(const std::string& name, Values values) {
        std::lock_guard l(mu_);
        auto c = std::make_shared<Column>(name, std::move(values));
        columns_[name] = c;
        return c;
    }
    FieldPtr GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const override {
        std::lock_guard l(mu_);
        auto it = columns_.find(std::string(text));
        return it == columns_.end() ? nullptr : it->second;
    }

private:
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<Column>> columns_;
};

class NoRecords final : public memdb::gen::Participants {
public:
    memdb::gen::Result<std::int64_t> BibByPID(PartID) override { return 0; }
    memdb::gen::Result<std::int64_t> IDByPID(PartID) override { return 0; }
};

class GermanSettings final : public Settings {
public:
    eventmodel::collate::Collator GetCollator() const override {
        return std::move(*eventmodel::collate::Collator::ForLanguage("de"));
    }
    std::string LayoutDateFormat() const override { return ""; }
};

// A registry over the handles 1..n with the columns and the position family.
struct Event {
    explicit Event(int n) {
        pids.GetNewMulti(n);
        reg.SetSettings(&settings);
        reg.AddHandler(std::make_shared<positionfields::PositionFields>(), IsFieldMode::kAll, false);
        reg.AddHandler(columns, IsFieldMode::kAll, false);
    }
    memdb::gen::LogAugmentor log;
    NoRecords records;
    memdb::gen::PartIDs pids{records};
    GermanSettings settings;
    Fields reg{log, pids};
    std::shared_ptr<Columns> columns = std::make_shared<Columns>();
};

// Returns the list's values as text forms, for comparing whole columns.
inline std::vector<std::string> Texts(const RListPtr& l) {
    std::vector<std::string> out;
    for (std::int64_t i = 0; l && i < l->Len(); ++i) out.push_back(l->Item(i).toString());
    return out;
}

}  // namespace qelserver::events::engine::fields::testcolumns
