#include "qelserver/pkg/events/memdb/exporters/exporters.h"

#include <algorithm>

#include "eventmodel/record/record.h"

namespace qelserver::events::memdb::exporters {

Exporter::Exporter(std::shared_ptr<const eventmodel::Exporter> data)
    : data_(std::move(data)), lineEnding_(data_->LineEndingText()) {}

Ref<Exporter> Exporter::NewExporterFromModel(std::shared_ptr<const eventmodel::Exporter> data) {
    return Ref<Exporter>(new Exporter(std::move(data)));
}

std::string Exporter::MarshalJSON() const { return eventmodel::record::ToJSON(*data_); }

Exporters::Exporters(database::Connection& db, const gen::LogAugmentor& aug, const gen::locked::Clock& clock)
    : ListTable(
          db, aug,
          {.words = {"exporter", "Start loading exporters", "Exporters loaded [%d]", "could not load exporters"},
           .remove = [&db](const std::int64_t& id) { return db.ExporterDelete(id); },
           .primaryKey = [](const Exporter& e) { return e.ID(); },
           .setKey = {},
           .sorter =
               [](const Exporter& a, const Exporter& b) {
                   if (a.Model().OrderPos != b.Model().OrderPos) return a.Model().OrderPos < b.Model().OrderPos;
                   return a.ID() < b.ID();
               }},
          [&db]() -> Result<std::vector<Ref<Exporter>>> {
              auto rows = db.ExportersLoad();
              if (!rows) return std::unexpected(std::move(rows).error());
              std::vector<Ref<Exporter>> out;
              out.reserve(rows->size());
              for (auto& r : *rows) out.push_back(Exporter::NewExporterFromModel(std::move(r)));
              return out;
          },
          clock) {}

Result<std::int64_t> Exporters::InsertChange(const eventmodel::Exporter& def) {
    return Write([&](Writer& wr) -> Result<std::int64_t> {
        auto copy = std::make_shared<eventmodel::Exporter>(def);
        if (copy->OrderPos <= 0) {
            std::int64_t top = 0;
            wr.Iterate([&](const Ref<Exporter>& e) { top = std::max(top, e->Model().OrderPos); });
            copy->OrderPos = top + 1;
        }
        auto id = db_.ExporterCreateOrUpdate(*copy);
        if (!id) return std::unexpected(std::move(id).error());
        copy->ID = *id;
        wr.AddOrUpdate(Exporter::NewExporterFromModel(std::move(copy)));
        return *id;
    });
}

}  // namespace qelserver::events::memdb::exporters
