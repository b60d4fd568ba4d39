#include "qelserver/pkg/events/memdb/table/table.h"

#include "eventmodel/variant/variant.h"

namespace qelserver::events::memdb::table {

using eventmodel::TableValue;
using eventmodel::variant::Variant;

namespace {

void setKeyText(std::string& out, const std::string& text) {
    if (text.empty()) {
        out.assign(1, '0');
    } else {
        out.assign(text);
    }
}

Key4 keyOf(const TableValue& v) {
    Key4 k;
    setKeyText(k[0], v.Index1);
    setKeyText(k[1], v.Index2);
    setKeyText(k[2], v.Index3);
    setKeyText(k[3], v.Index4);
    return k;
}

Variant valueOf(const std::string& text) {
    if (auto n = eventmodel::variant::ParseNumber(text)) return *n;
    return eventmodel::variant::RString(text);
}

}  // namespace

Table::Table(database::Connection& db, const gen::LogAugmentor& aug, const gen::locked::Clock& clock)
    : ListTable(
          db, aug,
          {.words = {"", "Start loading table values", "Table values loaded [%d]", "could not load table values"},
           .sorter = [](const TableValue& a, const TableValue& b) { return a.ID < b.ID; }},
          [&db] { return db.TableValuesLoad(); }, clock),
      keyIndex_(std::make_shared<gen::locked::IndexKey<TableValue, Key4>>(keyOf)) {
    AddKey(keyIndex_);
}

Result<void> Table::SaveTable(const std::vector<TableValue>& rows) {
    // Emptying and refilling is one change of the file: a failure half way must not lose the table.
    return Write([&](Writer& wr) -> Result<void> {
        auto saved = entitytable::InTransaction(db_, [&]() -> Result<void> {
            if (auto r = db_.TableValuesClearTable(); !r) return r;
            for (const auto& row : rows) {
                if (auto r = db_.TableValueCreate(row); !r) return r;
            }
            return {};
        });
        if (!saved) return saved;
        wr.Clear();
        for (const auto& row : rows) wr.AddOrUpdate(std::make_shared<const TableValue>(row));
        return {};
    });
}

Table::Values Table::GetValueMulti(std::span<const lists::StringListPtr> keys) {
    const std::size_t n = keys.empty() || !keys[0] ? 0 : keys[0]->Values().size();
    Values out{lists::NewVariantList(static_cast<std::int64_t>(n)), {}};
    auto& values = out.values->Values();
    const Variant zero = eventmodel::variant::RInt(0);
    for (auto& v : values) v = zero;
    const std::size_t used = std::min<std::size_t>(keys.size(), 4);
    auto r = Read([&](const Reader& rd) -> Result<void> {
        Key4 key;  // reused: assigning a text keeps the capacity, so the loop does not allocate
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < 4; ++j) {
                const auto& list = j < used ? keys[j] : nullptr;
                if (list && i < list->Values().size()) {
                    setKeyText(key[j], list->Values()[i]);
                } else {
                    key[j].assign(1, '0');
                }
            }
            auto positions = keyIndex_->getIndexes(rd, key);
            if (positions.empty()) continue;
            values[i] = valueOf(rd.getByIndex(positions.front())->Value);
        }
        return {};
    });
    if (!r) out.err = std::move(r).error();
    return out;
}

}  // namespace qelserver::events::memdb::table
