#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::api::internal {

namespace entities = command::entities;

namespace {

// Where a contest that does not exist yet starts from.
eventmodel::Contest newContestModel() {
    eventmodel::Contest c;
    c.Sex = "m/f";
    c.LengthUnit = "m";
    c.TimeFormat = "hh:mm:ss";
    c.TimeRounding = 4;
    c.Laps = 1;
    c.AgeStart = *eventmodel::date::ParseISO("1900-01-01");
    c.AgeEnd = *eventmodel::date::ParseISO("2100-12-31");
    return c;
}

}  // namespace

JobResult apiContests::Get(const HTTPParams& params, const QELJob& job) {
    entities::Contests group(cmd.Engine(), cmd.Sync());
    if (const std::int64_t id = params.GetInt("id"); id != 0) return entities::Answer(job, group.GetByID(id));
    return entities::Answer(job, group.Get());
}

JobResult apiContests::Delete(const HTTPParams& params, const QELJob& job) {
    const std::int64_t id = params.GetInt("id");
    if (id <= 0) return job.RespondError(lib::log::errors::WithErrNo(lib::log::errors::New("no id given"), -400));
    return entities::Answer(job, entities::Contests(cmd.Engine(), cmd.Sync()).Delete(id, job));
}

// The body is read over the stored contest (or the defaults), so keys it leaves out keep their values.
JobResult apiContests::Save(const HTTPParams& params, const QELJob& job) {
    entities::Contests group(cmd.Engine(), cmd.Sync());
    std::int64_t oldID = params.GetInt("OldID");
    eventmodel::Contest contest = newContestModel();
    if (oldID <= 0) {
        if (auto err = DecodeJSON(job.DataBytes, contest)) return job.RespondError(err);
        oldID = contest.ID;
        contest = newContestModel();
    }
    if (oldID > 0) {
        if (auto stored = group.GetByID(oldID)) contest = (*stored)->Data();
    }
    if (auto err = DecodeJSON(job.DataBytes, contest)) return job.RespondError(err);
    return entities::Answer(job, group.Save(contest, oldID, job));
}

}  // namespace qelserver::events::api::internal
