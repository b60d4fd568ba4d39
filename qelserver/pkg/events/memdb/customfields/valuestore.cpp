#include "qelserver/pkg/events/memdb/customfields/valuestore.h"

#include <algorithm>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/variant/compare.h"
#include "lib/helpers/text.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace qelserver::events::memdb::customfields {

namespace variant = eventmodel::variant;
namespace dbmodel = database::dbmodel;
using gen::IndexReader;

Variant ParseValue(CustomFieldType type, const Variant& value, settings::Settings* settings) {
    switch (static_cast<int>(type)) {
        case 2:
            return variant::RBool(value.toBool());
        case 3:
            return variant::RInt(value.toInt());
        case 4:
        case 6: {
            if (!variant::IsString(value)) return variant::RDecimal(value.toDecimal());
            std::string text(value.asText());
            std::replace(text.begin(), text.end(), ',', '.');
            auto d = eventmodel::decimal::FromString(text);
            return variant::RDecimal(d ? *d : variant::Decimal{});
        }
        case 5:
            return variant::RDate(value.toDate());
        case 8:
            return variant::RString(lib::helpers::TrimSpace(value.toString()));
        case 9: {
            std::string text = value.toString();
            return variant::RString(settings != nullptr ? settings->CheckCellPhone(text) : text);
        }
        case 11:
            // No value is null here, not 0: the field tells "nothing entered" from zero.
            if (value.toString().empty()) return Variant{};
            return variant::RDecimal(value.toDecimal());
        case 0:
        case 1:
        case 7:
        case 10:
            return variant::RString(value.toString());
        default:
            return value;
    }
}

Variant DefaultValue(CustomFieldType type) {
    switch (static_cast<int>(type)) {
        case 2:
            return variant::RBool(false);
        case 3:
            return variant::RInt(0);
        case 4:
        case 6:
            return variant::RDecimal(variant::Decimal{});
        case 5:
            return variant::RDate(variant::Date{});
        default:
            return variant::RString("");
    }
}

ValueStore::ValueStore(std::int64_t id, CustomFieldType fieldType, std::string name, database::Connection& db,
                       settings::Settings& settings, gen::PartIDs& partIDs, const gen::LogAugmentor& aug,
                       const locked::Clock& clock)
    : values_([this] { return load(); }, kValuesCacheTTL, kValuesMinKeyForMap, clock),
      dummyValues_({}, std::chrono::seconds(0), kValuesMinKeyForMap, clock),
      id_(id),
      fieldType_(fieldType),
      name_(std::move(name)),
      default_(DefaultValue(fieldType)),
      db_(db),
      settings_(settings),
      partIDs_(partIDs),
      aug_(aug) {}

Result<std::vector<std::pair<PartID, Variant>>> ValueStore::load() {
    auto rows = db_.CustomFieldValuesLoadByField(id_);
    if (!rows) return std::unexpected(std::move(rows).error());
    std::vector<std::pair<PartID, PartID>> found;  // row index, handle
    found.reserve(rows->size());
    partIDs_.IDIndex->Read([&](const IndexReader& ids) {
        for (std::size_t i = 0; i < rows->size(); ++i) {
            if (auto [pid, ok] = ids.Get((*rows)[i].PID); ok) found.emplace_back(static_cast<PartID>(i), pid);
        }
    });
    // Parsed outside the index lock: the cell-phone rule reads settings.
    std::vector<std::pair<PartID, Variant>> out;
    out.reserve(found.size());
    for (const auto& [i, pid] : found) {
        out.emplace_back(pid, ParseValue(fieldType_, variant::RString((*rows)[std::size_t(i)].Value), &settings_));
    }
    return out;
}

std::optional<Variant> ValueStore::stored(const Reader& rd, PartID pid) const {
    if (pid > 0) {
        const Variant* v = rd.Get(pid);
        return v != nullptr ? std::optional<Variant>(*v) : std::nullopt;
    }
    if (pid == 0) return std::nullopt;
    auto v = dummyValues_.Read([&](const Reader& dummies) -> Result<std::optional<Variant>> {
        const Variant* d = dummies.Get(pid);
        return d != nullptr ? std::optional<Variant>(*d) : std::nullopt;
    });
    return v ? *v : std::nullopt;
}

Values ValueStore::GetValueMulti(const PartIDList& pids, gen::GetValueEnv*) const {
    Values out{lists::NewVariantList(static_cast<std::int64_t>(pids.size()))};
    auto& vals = out.values->Values();
    auto r = values_.Read([&](const Reader& rd) -> Result<void> {
        bool anyDummy = false;
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const PartID pid = pids[i];
            const Variant* v = pid > 0 ? rd.Get(pid) : nullptr;
            anyDummy = anyDummy || pid < 0;
            vals[i] = v != nullptr && !variant::IsEmpty(*v) ? *v : default_;
        }
        if (!anyDummy) return {};
        // The temporary records' values in one read of their array, still under the values lock.
        return dummyValues_.Read([&](const Reader& dummies) -> Result<void> {
            for (std::size_t i = 0; i < pids.size(); ++i) {
                if (pids[i] >= 0) continue;
                const Variant* v = dummies.Get(pids[i]);
                if (v != nullptr && !variant::IsEmpty(*v)) vals[i] = *v;
            }
            return {};
        });
    });
    if (!r) {
        std::fill(vals.begin(), vals.end(), Variant{});
        out.err = std::move(r).error();
    }
    return out;
}

Result<SavedValue> ValueStore::SaveValue(PartID pid, const Variant& value) {
    if (pid == 0) return SavedValue{false, value, value};
    std::int64_t participantID = 0;
    if (pid > 0) {
        auto id = partIDs_.IDByPID(pid);
        if (!id) return std::unexpected(std::move(id).error());
        participantID = *id;
    }
    return values_.Write([&](Writer& wr) -> Result<SavedValue> {
        const Variant parsed = ParseValue(fieldType_, value, &settings_);
        auto cur = stored(wr, pid);
        Variant current = cur && !variant::IsEmpty(*cur) ? *cur : default_;
        if (current.getType() == parsed.getType() && variant::Equals(current, parsed, true)) {
            return SavedValue{false, std::move(current), parsed};
        }
        if (pid < 0) {
            (void)dummyValues_.Write([&](Writer& dummies) -> Result<void> {
                dummies.Set(pid, parsed);
                return {};
            });
            return SavedValue{true, std::move(current), parsed};
        }
        // The file first: a failed write must leave memory as the file has it.
        const std::string text = parsed.toString();
        auto written = text.empty()
                           ? db_.CustomFieldsValueDelete(id_, participantID)
                           : db_.CustomFieldValueCreateOrUpdate(dbmodel::CustomFieldValue{id_, participantID, text});
        if (!written) return std::unexpected(std::move(written).error());
        wr.Set(pid, parsed);
        return SavedValue{true, std::move(current), parsed};
    });
}

Result<void> ValueStore::CopyForDummy(PartID source, PartID dummy) {
    if (dummy >= 0) return {};
    return values_.Write([&](Writer& wr) -> Result<void> {
        auto v = stored(wr, source);
        if (!v) return {};
        return dummyValues_.Write([&](Writer& dummies) -> Result<void> {
            dummies.Set(dummy, std::move(*v));
            return {};
        });
    });
}

void ValueStore::RestoreDummyValues(const ValueStore& other) {
    if (&other == this) return;
    (void)dummyValues_.Write([&](Writer& mine) -> Result<void> {
        return other.dummyValues_.Read([&](const Reader& theirs) -> Result<void> {
            theirs.IterateKey([&](const Variant& v, PartID pid) { mine.Set(pid, v); });
            return {};
        });
    });
}

void ValueStore::RemoveValues(const PartIDList& pids) {
    (void)values_.Write([&](Writer& wr) -> Result<void> {
        for (const PartID pid : pids) wr.Remove(pid);
        return {};
    });
}

void ValueStore::RemoveAll() {
    (void)values_.Write([](Writer& wr) -> Result<void> {
        wr.Clear();
        return {};
    });
}

void ValueStore::RemoveDummyValue(PartID pid) {
    if (pid > 0) return;
    (void)dummyValues_.Write([&](Writer& dummies) -> Result<void> {
        if (pid == 0) {
            dummies.Clear();
        } else {
            dummies.Remove(pid);
        }
        return {};
    });
}

}  // namespace qelserver::events::memdb::customfields
