// The table history: change history of participant fields, its schema and operations.
#include <fmt/format.h>

#include <array>
#include <chrono>

#include "eventmodel/history.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"
#include "qelserver/pkg/database/sqlite/internal/values.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kHistorySchema = R"sql(CREATE TABLE IF NOT EXISTS history (
	ID INTEGER NOT NULL UNIQUE,
	PID INTEGER NOT NULL DEFAULT 0,
	Timestamp TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
	Field INTEGER NOT NULL DEFAULT 0,
	User TEXT NOT NULL DEFAULT '',
	Application TEXT NOT NULL DEFAULT '',
	OldValue TEXT NOT NULL DEFAULT '',
	NewValue TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (ID AUTOINCREMENT),
	FOREIGN KEY (PID) REFERENCES participants (ID) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_history_pid ON history (PID);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

namespace herrors = lib::log::errors;
using dbmodel::History;
using dbmodel::HistoryOptions;

constexpr std::string_view kHistorySelect =
    "SELECT ID, PID, Timestamp, Field, OldValue, NewValue, User, Application FROM history";

// The point in time bound for a timestamp condition: the instant in UTC, all its digits.
Value historyTimeValue(const dbmodel::DateTime& t) {
    Value v = internal::DateTimeColumnValue(t);
    if (auto* tp = std::get_if<sqlvalue::TimePoint>(&v)) tp->offsetSeconds = 0;
    return v;
}

// Reads one row of kHistorySelect.
Result<std::shared_ptr<History>> historyModel(const Row& row) {
    auto h = std::make_shared<History>();
    sqlvalue::Value stamp;
    if (auto r = row.Scan(h->ID, h->PID, stamp, h->Field, h->OldValue, h->NewValue, h->User, h->Application); !r)
        return std::unexpected(r.error());
    if (auto r = internal::ScanDateTimeColumn(2, stamp, h->Timestamp); !r) return std::unexpected(r.error());
    return h;
}

// Runs a history query and returns its rows; a row that does not read fails with its own error.
template <class Rec, class F>
Result<Refs<Rec>> historyRows(SQLite& store, std::string_view sql, std::span<const Value> args, F&& model) {
    return store.InLevel([&]() -> Result<Refs<Rec>> {
        Refs<Rec> out;
        Error scanErr;
        auto r = store.QueryEach(sql, args, [&](const Row& row) -> Result<void> {
            auto rec = model(row);
            if (!rec) return scanErr = rec.error(), std::unexpected(rec.error());
            out.push_back(std::move(*rec));
            return {};
        });
        if (scanErr) return std::unexpected(scanErr);
        if (!r) return std::unexpected(herrors::WithMsg(r.error(), "query failed"));
        return out;
    });
}

// The conditions of a history statement, joined by AND, and their bound values.
struct HistoryWhere {
    std::string sql;
    std::vector<Value> args;
    int count = 0;

    void add(std::string_view condition) {
        if (count++ > 0) sql += " AND ";
        sql += condition;
    }
    // "column IN (?,...)" with one bound value per element; an empty list matches nothing.
    template <class T>
    void addIn(std::string_view column, const std::vector<T>& values) {
        if (values.empty()) return add("(1=0)");
        std::string c = fmt::format("{} IN (", column);
        for (std::size_t i = 0; i < values.size(); ++i) c += i == 0 ? "?" : ",?";
        c += ")";
        add(c);
        args.insert(args.end(), values.begin(), values.end());
    }
    std::string whereClause() const { return count == 0 ? std::string() : " WHERE " + sql; }
};

enum class HistoryStatement { Load, Count, Delete };

// The conditions of the options, in their fixed order. Loads and counts let an empty ID or PID list
// restrict nothing; a delete lets it match nothing. Only the delete applies the contest.
HistoryWhere historyWhere(const HistoryOptions& o, HistoryStatement kind) {
    HistoryWhere w;
    const auto empty =
        kind == HistoryStatement::Delete ? internal::EmptyList::MatchesNone : internal::EmptyList::MatchesAll;
    if (o.IDFilter) w.add(internal::intsToWhereClause("history.ID", o.ID, empty));
    if (o.PIDFilter) w.add(internal::intsToWhereClause("history.PID", o.PID, empty));
    if (o.ContestFilter && kind == HistoryStatement::Delete) {
        w.add("participants.Contest = ?");
        w.args.emplace_back(o.Contest);
    }
    if (o.FromFilter) {
        w.add("history.Timestamp >= ?");
        w.args.push_back(historyTimeValue(o.From));
    }
    if (o.ToFilter) {
        w.add("history.Timestamp <= ?");
        w.args.push_back(historyTimeValue(o.To));
    }
    if (o.FieldFilter) w.addIn("history.Field", o.Field);
    if (o.OldValuesFilter) w.addIn("history.OldValue", o.OldValues);
    if (o.NewValuesFilter) w.addIn("history.NewValue", o.NewValues);
    if (o.ApplicationsFilter) w.addIn("history.Application", o.Applications);
    if (o.UsersFilter) w.addIn("history.User", o.Users);
    return w;
}

// True for an order text of one history column (exact case), alone or with one blank and ASC or DESC
// in any case. The whole text must match: it goes into the statement as given.
bool historyOrderAccepted(std::string_view text) {
    static constexpr std::array<std::string_view, 8> kColumns = {"ID",       "PID",      "Timestamp", "Field",
                                                                 "OldValue", "NewValue", "User",      "Application"};
    std::string_view column = text, direction;
    if (const auto blank = text.find(' '); blank != std::string_view::npos) {
        column = text.substr(0, blank);
        direction = text.substr(blank + 1);
        std::string upper(direction);
        for (char& ch : upper) ch = (ch >= 'a' && ch <= 'z') ? char(ch - 'a' + 'A') : ch;
        if (upper != "ASC" && upper != "DESC") return false;
    }
    for (const auto c : kColumns)
        if (column == c) return true;
    return false;
}

}  // namespace

Result<void> SQLite::HistoryCreate(const History& h) {
    // Stored in UTC to the millisecond, so that texts compare in time order.
    const auto stamp =
        dbmodel::DateTime(h.Timestamp.Round(std::chrono::milliseconds(1)).In(eventmodel::zone::Location::UTC()), true);
    const std::array<Value, 7> args = {Value{h.PID},        historyTimeValue(stamp), Value{h.Field},
                                       Value{h.OldValue},   Value{h.NewValue},       Value{h.User},
                                       Value{h.Application}};
    return InLevel([&]() -> Result<void> {
        auto r = Exec(
            "INSERT INTO history (PID, Timestamp, Field, OldValue, NewValue, User, Application) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            args);
        if (!r) {
            auto stampText = h.Timestamp.MarshalText();
            return std::unexpected(herrors::WithMsg(
                r.error(),
                fmt::format("insert table values failed <nil> {{ID:{} PID:{} Timestamp:{} Field:{} OldValue:{} "
                            "NewValue:{} User:{} Application:{}}}",
                            h.ID, h.PID, stampText ? *stampText : h.Timestamp.ToString(), h.Field, h.OldValue,
                            h.NewValue, h.User, h.Application)));
        }
        return {};
    });
}

Result<Refs<History>> SQLite::HistoryLoad() {
    const std::string sql = fmt::format("{} ORDER BY PID, Timestamp", kHistorySelect);
    return historyRows<History>(*this, sql, {}, historyModel);
}

Result<Refs<History>> SQLite::HistoryLoadByPID(std::int64_t pid) {
    const std::string sql = fmt::format("{} WHERE PID = ? ORDER BY PID, Timestamp", kHistorySelect);
    const std::array<Value, 1> args = {Value{pid}};
    return historyRows<History>(*this, sql, args, historyModel);
}

Result<Refs<History>> SQLite::HistoryLoadWithOptions(const std::vector<dbmodel::HistoryOption>& options) {
    const auto o = dbmodel::Apply<HistoryOptions>(options);
    if (o.OrderByFilter && !historyOrderAccepted(o.OrderBy))
        return std::unexpected(herrors::New("invalid order by", herrors::ErrNo{-400}));
    const HistoryWhere w = historyWhere(o, HistoryStatement::Load);
    std::string sql = std::string(kHistorySelect) + w.whereClause();
    if (o.OrderByFilter) sql += " ORDER BY " + o.OrderBy;
    // SQLite needs a LIMIT before an OFFSET; -1 means no limit.
    if (o.LimitFilter)
        sql += fmt::format(" LIMIT {}", o.Limit);
    else if (o.OffsetFilter)
        sql += " LIMIT -1";
    if (o.OffsetFilter) sql += fmt::format(" OFFSET {}", o.Offset);
    return historyRows<History>(*this, sql, w.args, historyModel);
}

Result<Refs<eventmodel::HistoryCount>> SQLite::HistoryCount(const std::vector<dbmodel::HistoryOption>& options) {
    const HistoryWhere w = historyWhere(dbmodel::Apply<HistoryOptions>(options), HistoryStatement::Count);
    const std::string sql = "SELECT PID, count(ID) as c FROM history" + w.whereClause() + " GROUP BY PID";
    return historyRows<eventmodel::HistoryCount>(
        *this, sql, w.args, [](const Row& row) -> Result<std::shared_ptr<eventmodel::HistoryCount>> {
            auto c = std::make_shared<eventmodel::HistoryCount>();
            if (auto r = row.Scan(c->PID, c->Count); !r) return std::unexpected(r.error());
            return c;
        });
}

Result<void> SQLite::HistoryDeleteAll() {
    return InLevel([&]() -> Result<void> {
        if (auto r = Exec("DELETE FROM history"); !r)
            return std::unexpected(herrors::WithMsg(r.error(), "could not delete <nil>"));
        return {};
    });
}

Result<void> SQLite::HistoryDeleteWithOptions(const std::vector<dbmodel::HistoryOption>& options) {
    // A delete without a single condition would empty the table: refused, as with no options at all.
    const HistoryWhere w = historyWhere(dbmodel::Apply<HistoryOptions>(options), HistoryStatement::Delete);
    if (w.count == 0) return std::unexpected(herrors::New("Not enough options for HistoryDelete"));
    const std::string sql =
        "DELETE FROM history WHERE history.ID IN (SELECT history.ID FROM history LEFT JOIN participants ON "
        "participants.ID = history.PID" +
        w.whereClause() + ")";
    return InLevel([&]() -> Result<void> {
        if (auto r = Exec(sql, w.args); !r)
            return std::unexpected(herrors::WithMsg(r.error(), "delete table values failed <nil>"));
        return {};
    });
}

}  // namespace qelserver::database::sqlite
