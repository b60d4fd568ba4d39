#include "qelserver/pkg/database/sqlite/internal/columns.h"

#include <chrono>
#include <limits>

namespace qelserver::database::sqlite::internal {

namespace {

namespace cerrors = lib::log::errors;

Result<void> scanTimestamp(int column, const Value& v, eventmodel::record::Timestamp& out) {
    sqlvalue::TimePoint tp;
    if (auto r = ScanValue(column, v, tp); !r) return r;
    out = TimestampFromColumn(tp);
    return {};
}

}  // namespace

Value columnValue(const FieldRef& f) {
    return std::visit(
        [](auto* p) -> Value {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, bool>) {
                return std::int64_t{*p ? 1 : 0};
            } else if constexpr (std::is_same_v<T, eventmodel::Decimal>) {
                return p->Raw();
            } else if constexpr (std::is_same_v<T, eventmodel::Date>) {
                return DateColumnValue(*p);
            } else if constexpr (std::is_same_v<T, eventmodel::record::Timestamp>) {
                return TimestampColumnValue(*p);
            } else if constexpr (std::is_same_v<T, eventmodel::DateTime>) {
                return DateTimeColumnValue(*p);
            } else if constexpr (std::is_enum_v<T>) {
                return static_cast<std::int64_t>(*p);
            } else {
                return *p;
            }
        },
        f);
}

Result<void> scanField(int column, const Value& v, const FieldRef& f) {
    return std::visit(
        [&](auto* p) -> Result<void> {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, eventmodel::Decimal>) {
                std::int64_t raw = 0;
                if (auto r = ScanValue(column, v, raw); !r) return r;
                *p = eventmodel::Decimal::FromRaw(raw);
                return {};
            } else if constexpr (std::is_same_v<T, eventmodel::Date>) {
                // An unreadable day (the file's '0000-00-00' default) is the empty date.
                if (!p->Scan(v)) *p = eventmodel::date::ZeroDate;
                return {};
            } else if constexpr (std::is_same_v<T, eventmodel::record::Timestamp>) {
                return scanTimestamp(column, v, *p);
            } else if constexpr (std::is_same_v<T, eventmodel::DateTime>) {
                return ScanDateTimeColumn(column, v, *p);
            } else if constexpr (std::is_enum_v<T>) {
                std::int64_t n = 0;
                if (auto r = ScanValue(column, v, n); !r) return r;
                *p = static_cast<T>(n);
                return {};
            } else {
                return ScanValue(column, v, *p);
            }
        },
        f);
}

Result<void> execWithMsg(SQLite& store, Result<Statement> st, std::string failMsg) {
    if (!st) return std::unexpected(cerrors::WithMsg(st.error(), "query build failed"));
    return store.InLevel([&]() -> Result<void> {
        if (auto r = store.Exec(*st); !r) return std::unexpected(cerrors::WithMsg(r.error(), std::move(failMsg)));
        return {};
    });
}

Result<void> deleteByID(SQLite& store, std::string_view table, std::int64_t id, std::string_view failFormat) {
    return execWithMsg(store, Builder::Delete(table).WhereEquals("ID", id).Build(),
                       fmt::format(fmt::runtime(failFormat), id));
}

}  // namespace qelserver::database::sqlite::internal
