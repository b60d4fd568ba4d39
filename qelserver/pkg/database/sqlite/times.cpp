// The table times: stored times of participants.
#include "eventmodel/timing.h"
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kTimesSchema = R"sql(CREATE TABLE IF NOT EXISTS times (
	PID INTEGER NOT NULL DEFAULT 0,
	ResultID INTEGER NOT NULL DEFAULT 0,
	DecimalTime INTEGER NOT NULL DEFAULT 0,
	InfoText TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (PID, ResultID),
	FOREIGN KEY (PID) REFERENCES participants (ID) ON DELETE CASCADE ON UPDATE CASCADE,
	FOREIGN KEY (ResultID) REFERENCES results (ID) ON DELETE CASCADE ON UPDATE CASCADE
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace cerrors = lib::log::errors;
using eventmodel::Time;

Result<Refs<Time>> SQLite::TimesLoad() {
    // Read column by column straight into the record: this load runs over every stored time.
    return internal::loadWith<Refs<Time>>(
        *this,
        Builder::Select({"PID", "ResultID", "DecimalTime", "InfoText"}).From("times").OrderBy("PID, ResultID").Build(),
        [](const Row& row, Time& t) -> Result<void> {
            std::int64_t raw = 0;
            if (auto r = row.Scan(t.PID, t.Result, raw, t.InfoText); !r) return r;
            t.DecimalTime = Decimal::FromRaw(raw);
            return {};
        });
}

Result<void> SQLite::TimeCreateOrUpdate(const Time& t) {
    static constexpr std::string_view kColumns[] = {"PID", "ResultID", "DecimalTime", "InfoText"};
    const Value values[] = {t.PID, t.Result, t.DecimalTime.Raw(), t.InfoText};
    return internal::execWithMsg(*this, Builder::InsertOrReplace("times").Columns(kColumns).Values(values).Build(),
                                 "update failed: <nil>");
}

Result<void> SQLite::TimeDelete(std::int64_t pid, std::int64_t result) {
    return internal::execWithMsg(
        *this, Builder::Delete("times").WhereEquals("ResultID", result).WhereEquals("PID", pid).Build(),
        fmt::format("could not delete ResultID[{}] PID[{}] <nil>", result, pid));
}

Result<void> SQLite::TimesDeleteAll() {
    return internal::execWithMsg(*this, Builder::Delete("times").Build(), "could not delete all times <nil>");
}

Result<void> SQLite::TimesDeleteWithOptions(const std::vector<dbmodel::TimesOption>& options) {
    const auto o = dbmodel::Apply<dbmodel::TimesOptions>(options);
    // Options that turn on no filter would delete every time: refused like no options at all.
    if (!o.PIDFilter && !o.ResultFilter && !o.InfoTextFilter && !o.ContestFilter)
        return std::unexpected(cerrors::New("Not enough options for TimesDeleteWithOptions"));
    auto del = Builder::Delete("times");
    if (o.PIDFilter) del.WhereEquals("PID", o.PID);
    if (o.ResultFilter) del.WhereEquals("ResultID", o.Result);
    if (o.InfoTextFilter) del.WhereEquals("InfoText", o.InfoText);
    if (o.ContestFilter) {
        // Last, so that its value follows the values of the other conditions.
        auto sub = Builder::Select({"ID"}).From("participants").WhereEquals("Contest", o.Contest).Build();
        if (!sub) return std::unexpected(cerrors::WithMsg(sub.error(), "query build failed:"));
        del.Where("[times].[PID] IN (" + sub->sql + ")", std::span<const Value>(sub->args));
    }
    return internal::execWithMsg(*this, del.Build(), "delete times values failed <nil>");
}

}  // namespace qelserver::database::sqlite
