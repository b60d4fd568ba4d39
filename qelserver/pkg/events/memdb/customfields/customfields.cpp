#include "qelserver/pkg/events/memdb/customfields/customfields.h"

#include <algorithm>

#include "eventmodel/collate/collate.h"

namespace qelserver::events::memdb::customfields {

namespace variant = eventmodel::variant;
using entitytable::kErrNoNotFound;
using entitytable::NotFound;
using entitytable::Refused;

namespace {

constexpr std::string_view kEntity = "custom field with ID";

using Defs = std::vector<std::shared_ptr<const CustomField>>;
using Reader = entitytable::ListTable<ModelAndStore>::Reader;
using Writer = entitytable::ListTable<ModelAndStore>::Writer;

}  // namespace

CustomFields::CustomFields(database::Connection& db, const gen::LogAugmentor& aug, settings::Settings& settings,
                           gen::PartIDs& partIDs, const locked::Clock& clock)
    : ListTable(
          db, aug,
          {.words = {kEntity, "Start loading custom fields", "Custom fields loaded [%d]",
                     "could not load custom fields"},
           .remove = [&db](std::int64_t id) { return db.CustomFieldDeleteByID(id); },
           .primaryKey = [](const ModelAndStore& m) { return m.model->ID; },
           .setKey = [](ModelAndStore&, const std::int64_t&) {},
           .sorter = [](const ModelAndStore& a,
                        const ModelAndStore& b) { return a.model->OrderPos < b.model->OrderPos; },
           .cacheTTL = std::chrono::seconds(0)},
          [this, &db]() -> Result<std::vector<ModelAndStore>> {
              auto rows = db.CustomFieldsLoad();
              if (!rows) return std::unexpected(std::move(rows).error());
              std::vector<ModelAndStore> out;
              out.reserve(rows->size());
              for (auto& cf : *rows) {
                  auto model = std::make_shared<const CustomField>(std::move(cf));
                  out.push_back({model, newStore(*model)});
              }
              return out;
          },
          clock),
      settings_(settings),
      partIDs_(partIDs),
      clock_(clock) {}

std::shared_ptr<ValueStore> CustomFields::newStore(const CustomField& cf) const {
    return std::make_shared<ValueStore>(cf.ID, cf.FieldType, cf.Name, db_, settings_, partIDs_, aug_, clock_);
}

template <class Fn>
Result<void> CustomFields::forEach(Fn&& fn) {
    return list_.Read([&](const Reader& rd) -> Result<void> {
        return rd.IterateErr([&](const Ref<ModelAndStore>& m) { return fn(*m); });
    });
}

// ---- definitions ----

Result<Defs> CustomFields::Get() { return GetByType(CustomFieldType(-1)); }

Result<Defs> CustomFields::GetByType(CustomFieldType type) {
    const bool all = static_cast<int>(type) == -1;
    return list_.Read([&](const Reader& rd) -> Result<Defs> {
        Defs out;
        rd.Iterate([&](const Ref<ModelAndStore>& m) {
            if (all || m->model->FieldType == type) out.push_back(m->model);
        });
        return out;
    });
}

Result<std::shared_ptr<const CustomField>> CustomFields::GetByName(std::string_view name) {
    auto found = FindByName(name);
    if (found && !*found) return std::unexpected(entitytable::NotFoundName("custom field", name, kErrNoNotFound));
    return found;
}

Result<std::shared_ptr<const CustomField>> CustomFields::FindByName(std::string_view name) {
    const std::string upper = eventmodel::collate::ToUpper(name);
    return list_.Read([&](const Reader& rd) -> Result<std::shared_ptr<const CustomField>> {
        const auto& m = rd.Find([&](const Ref<ModelAndStore>& m) {
            return eventmodel::collate::ToUpper(m->model->Name) == upper ||
                   eventmodel::collate::ToUpper(m->model->AltName) == upper;
        });
        if (!m) return std::shared_ptr<const CustomField>();
        return m->model;
    });
}

Result<std::shared_ptr<const CustomField>> CustomFields::GetByID(std::int64_t id) {
    auto m = ListTable::GetByID(id);
    if (!m) return std::unexpected(std::move(m).error());
    return (*m)->model;
}

Result<std::vector<std::string>> CustomFields::GetNames() {
    return list_.Read([](const Reader& rd) -> Result<std::vector<std::string>> {
        std::vector<std::string> out;
        rd.Iterate([&](const Ref<ModelAndStore>& m) { out.push_back(m->model->Name); });
        return out;
    });
}

Result<std::shared_ptr<ValueStore>> CustomFields::GetValueStore(std::int64_t id) {
    auto m = ListTable::GetByID(id);
    if (!m) return std::unexpected(std::move(m).error());
    return (*m)->store;
}

CustomFields::Saved CustomFields::InsertChange(const std::vector<CustomField>& definitions) {
    Saved out;
    auto r = list_.Write([&](Writer& wr) -> Result<void> {
        for (const CustomField& def : definitions) {
            auto copy = std::make_shared<CustomField>(def);
            if (copy->ID != 0 && copy->ID <= kMaxReservedID)
                return std::unexpected(Refused("custom field ID must be greater than 1000"));
            if (copy->ID == 0 && wr.Length() == 0) copy->ID = kFirstID;
            if (copy->OrderPos <= 0) {
                copy->OrderPos = entitytable::NextOrderPos(
                    wr, [](const ModelAndStore& m) { return m.model->OrderPos; }, std::int64_t{100});
            }
            auto id = db_.CustomFieldCreateOrUpdate(*copy);
            if (!id) return std::unexpected(std::move(id).error());
            copy->ID = *id;
            std::shared_ptr<ValueStore> old;
            if (const auto& m = wr.GetByPK(*id)) old = m->store;
            auto store = newStore(*copy);
            if (old) store->RestoreDummyValues(*old);
            wr.AddOrUpdate(std::make_shared<const ModelAndStore>(ModelAndStore{std::move(copy), std::move(store)}));
            out.ids.push_back(*id);
        }
        return {};
    });
    if (!r) out.err = std::move(r).error();
    return out;
}

Result<void> CustomFields::Delete(std::int64_t id) { return ListTable::Delete(id); }

// ---- values through the definitions ----

Result<void> CustomFields::SetDefaultValues(PartID pid) {
    Result<void> last;
    auto r = forEach([&](const ModelAndStore& m) -> Result<void> {
        const CustomField& cf = *m.model;
        if (cf.Default.empty() || (cf.FieldType == CustomFieldType::kCheckBox && cf.Default == "0")) return {};
        if (auto s = m.store->SaveValue(pid, variant::RString(cf.Default)); !s)
            last = std::unexpected(std::move(s).error());
        return {};
    });
    return r ? last : r;
}

Result<void> CustomFields::Copy(PartID source, PartID target) {
    const PartIDList one{source};
    return forEach([&](const ModelAndStore& m) -> Result<void> {
        auto v = m.store->GetValueMulti(one, nullptr);
        if (v.err) return std::unexpected(std::move(v.err));
        if (auto s = m.store->SaveValue(target, v.values->Values()[0]); !s)
            return std::unexpected(std::move(s).error());
        return {};
    });
}

Result<void> CustomFields::CopyForDummy(PartID source, PartID dummy) {
    Result<void> last;
    auto r = forEach([&](const ModelAndStore& m) -> Result<void> {
        if (auto c = m.store->CopyForDummy(source, dummy); !c) last = c;
        return {};
    });
    return r ? last : r;
}

void CustomFields::RemoveDummy(PartID pid) {
    (void)forEach([&](const ModelAndStore& m) -> Result<void> {
        m.store->RemoveDummyValue(pid);
        return {};
    });
}

Result<void> CustomFields::OnParticipantDeleted(const PartIDList& pids) {
    if (!IsLoaded()) return {};
    return forEach([&](const ModelAndStore& m) -> Result<void> {
        if (pids.empty()) {
            m.store->RemoveAll();
        } else {
            m.store->RemoveValues(pids);
        }
        return {};
    });
}

void CustomFields::ReduceMem() {
    if (!IsLoaded()) return;
    (void)forEach([](const ModelAndStore& m) -> Result<void> {
        m.store->ReduceMem();
        return {};
    });
}

}  // namespace qelserver::events::memdb::customfields
