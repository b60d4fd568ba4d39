// fieldsevent: the field registry of a test event for the field benchmarks — participants 1..n with
// no stored rows, literal values first, the benchmark's own handler of columns, the expressions (with
// the user functions given) and the fallback last. Header only: the benchmarks that include it link
// the field packages themselves.
//
//   struct Event : bench::support::FieldsEvent {
//     Event() : FieldsEvent(100'000) { Register(std::make_shared<MyColumns>()); }
//   };
//   auto field = e.fields.GetField("[P]+[Q]*3", nullptr);
//   field->GetValueMulti(e.pids, env.get());
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace bench::support {

// Two integer columns by handle, "[P]" and "[Q]", for handles 0..participants; each field hands out a
// copy of its stored integers, as a family reading a table would build one.
class TwoIntColumns final : public qelserver::events::engine::fields::Handler {
public:
    explicit TwoIntColumns(std::int64_t participants) : p(column(participants, 1)), q(column(participants, 2)) {}
    qelserver::events::engine::fields::FieldPtr GetField(
        std::string_view text, qelserver::events::engine::fields::IsFieldMode,
        qelserver::events::engine::fields::GetFieldEnv*) const override {
        if (text == "P") return std::make_shared<IntColumn>(p);
        if (text == "Q") return std::make_shared<IntColumn>(q);
        return nullptr;
    }

    std::vector<std::int64_t> p;
    std::vector<std::int64_t> q;

private:
    class IntColumn final : public qelserver::events::engine::fields::LeafField {
    public:
        explicit IntColumn(const std::vector<std::int64_t>& byHandle) : byHandle_(byHandle) {}
        qelserver::events::engine::fields::FieldPtr Copy() const override {
            return std::make_shared<IntColumn>(byHandle_);
        }
        qelserver::events::engine::fields::RListPtr GetValueMulti(
            const qelserver::events::engine::fields::PartIDList& pids,
            qelserver::events::engine::fields::GetValueEnv*) const override {
            auto out = eventmodel::variant::lists::NewIntList(static_cast<std::int64_t>(pids.size()));
            auto& v = out->Values();
            for (std::size_t i = 0; i < pids.size(); ++i) v[i] = byHandle_[static_cast<std::size_t>(pids[i])];
            return out;
        }
        std::string ToString(bool, int) const override { return "column"; }

    private:
        const std::vector<std::int64_t>& byHandle_;
    };

    static std::vector<std::int64_t> column(std::int64_t participants, std::int64_t seed) {
        std::vector<std::int64_t> v(static_cast<std::size_t>(participants + 1));
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = (static_cast<std::int64_t>(i) * 7919 + seed) % 100'000;
        return v;
    }
};

struct FieldsEvent {
    qelserver::events::memdb::gen::LogAugmentor log;
    qelserver::events::memdb::gen::gentest::NoParticipants participants;
    qelserver::events::memdb::gen::PartIDs partIDs{participants};
    qelserver::events::engine::fields::Fields fields{log, partIDs};
    qelserver::events::engine::fields::PartIDList pids;

    // Handles 1..participants in pids.
    explicit FieldsEvent(std::int64_t participants) {
        for (qelserver::events::engine::fields::PartID i = 1; i <= participants; ++i) pids.push_back(i);
    }
    // Registers the handlers around columns; userFunctions may be null.
    void Register(std::shared_ptr<qelserver::events::engine::fields::Handler> columns,
                  const qelserver::events::engine::fields::expressions::UserDefinedFunctions* userFunctions = nullptr) {
        namespace f = qelserver::events::engine::fields;
        fields.AddHandler(std::make_shared<f::valuefields::ValueFields>(), f::IsFieldMode::kAll, false);
        fields.AddHandler(std::move(columns), f::IsFieldMode::kAll, false);
        fields.AddHandler(f::expressions::NewExpressions(fields, nullptr, userFunctions), f::IsFieldMode::kAll, true);
        fields.AddHandler(std::make_shared<f::unknownfields::UnknownFields>(), f::IsFieldMode::kAll, false);
    }
};

}  // namespace bench::support
