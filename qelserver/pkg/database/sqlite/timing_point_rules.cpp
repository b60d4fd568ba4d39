// The table timingpointrules: timing-point rules.
#include "eventmodel/timing.h"
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kTimingPointRulesSchema = R"sql(CREATE TABLE IF NOT EXISTS timingpointrules (
	ID INTEGER NOT NULL UNIQUE,
	DecoderID TEXT NOT NULL DEFAULT '',
	DecoderName TEXT NOT NULL DEFAULT '',
	LoopID INTEGER NOT NULL DEFAULT 0,
	ChannelID INTEGER NOT NULL DEFAULT 0,
	OrderID INTEGER NOT NULL DEFAULT 0,
	MinTime INTEGER NOT NULL DEFAULT 0,
	MaxTime INTEGER NOT NULL DEFAULT 0,
	OrderPos INTEGER NOT NULL DEFAULT 0,
	TimingPoint TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using eventmodel::TimingPointRule;

// The row of a rule: loop and channel as full integers, which a file may hold beyond 8 bits.
struct TimingPointRuleSQL {
    std::int64_t ID = 0;
    std::string DecoderID, DecoderName;
    std::int64_t LoopID = 0, ChannelID = 0, OrderID = 0;
    Decimal MinTime{}, MaxTime{};
    std::int64_t OrderPos = 0;
    std::string TimingPoint;
};

const internal::Columns<TimingPointRuleSQL>& timingPointRuleColumns() {
    using internal::field;
    using S = TimingPointRuleSQL;
    static const internal::Columns<S> kCols("timingpointrules", {{"ID", field<&S::ID>},
                                                                 {"DecoderID", field<&S::DecoderID>},
                                                                 {"DecoderName", field<&S::DecoderName>},
                                                                 {"LoopID", field<&S::LoopID>},
                                                                 {"ChannelID", field<&S::ChannelID>},
                                                                 {"OrderID", field<&S::OrderID>},
                                                                 {"MinTime", field<&S::MinTime>},
                                                                 {"MaxTime", field<&S::MaxTime>},
                                                                 {"OrderPos", field<&S::OrderPos>},
                                                                 {"TimingPoint", field<&S::TimingPoint>}});
    return kCols;
}

}  // namespace

Result<Refs<TimingPointRule>> SQLite::TimingPointRulesLoad() {
    const auto& cols = timingPointRuleColumns();
    return internal::loadWith<Refs<TimingPointRule>>(
        *this, Builder::Select(cols.names).From(cols.table).OrderBy("OrderPos").Build(),
        [&](const Row& row, TimingPointRule& r) -> Result<void> {
            TimingPointRuleSQL s;
            if (auto e = internal::scanRow(cols, row, s); !e) return e;
            r = TimingPointRule{.ID = s.ID,
                                .DecoderID = std::move(s.DecoderID),
                                .DecoderName = std::move(s.DecoderName),
                                .LoopID = static_cast<std::uint8_t>(s.LoopID & 0xFF),  // the low 8 bits
                                .ChannelID = static_cast<std::uint8_t>(s.ChannelID & 0xFF),
                                .OrderID = s.OrderID,
                                .MinTime = s.MinTime,
                                .MaxTime = s.MaxTime,
                                .OrderPos = s.OrderPos,
                                .TimingPoint = std::move(s.TimingPoint)};
            return {};
        });
}

Result<std::int64_t> SQLite::TimingPointRuleCreateOrUpdate(const TimingPointRule& r) {
    return internal::writeRow(*this, timingPointRuleColumns(),
                              TimingPointRuleSQL{.ID = r.ID,
                                                 .DecoderID = r.DecoderID,
                                                 .DecoderName = r.DecoderName,
                                                 .LoopID = r.LoopID,
                                                 .ChannelID = r.ChannelID,
                                                 .OrderID = r.OrderID,
                                                 .MinTime = r.MinTime,
                                                 .MaxTime = r.MaxTime,
                                                 .OrderPos = r.OrderPos,
                                                 .TimingPoint = r.TimingPoint});
}

Result<void> SQLite::TimingPointRuleDelete(std::int64_t id) {
    return internal::deleteByID(*this, "timingpointrules", id, "could not delete id [{}] <nil>");
}

}  // namespace qelserver::database::sqlite
