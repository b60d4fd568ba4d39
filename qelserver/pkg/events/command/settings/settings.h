// settings: the settings commands of one open event (the Settings group). Reads answer many settings
// at once, event-wide or once per contest or result; writes convert a text to the kind the setting
// needs. A value goes into the settings store directly; only when a save or delete really changed
// something does an empty write job follow, with the configuration flag set, so that the change
// counters rise, triggers and webhooks go out and the job is forwarded.
//
//   Settings st(engine, sync);
//   auto answer = st.GetSettings({"EventName", "Color"}, "contest");   // {"EventName/1":…,"Color/1":…}
//   Error err = st.SaveSetting("StartGroup", 3, 0, "boolean", "yes", job);
//   auto items = DecodeSettingsToSave(job.DataBytes);                   // the "savesettings" body
//   if (items) err = st.SaveSettings(*items, job);
//
// A setting is named by its name (letter case ignored), a result ID and a contest ID (0: none); when
// both IDs are given the result wins. The operations run under the event's read lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/mapslice.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace qelserver::events::command::settings {

using eventmodel::variant::Variant;
using lib::helpers::MapSlice;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;

// One element of a batch save; the field names are its JSON keys.
struct SettingToSave {
    std::string Name{};
    eventmodel::record::RawJSON Value{};  // any JSON value, as sent
    std::int64_t Result = 0;              // result ID, 0 for none
    std::int64_t Contest = 0;             // contest ID, 0 for none
};
const eventmodel::record::Table& JSONTable(const SettingToSave*);

// Returns the items of a JSON list of SettingToSave (keys in any letter case); a body that does not
// read gives "invalid parameters" (-400).
Result<std::vector<SettingToSave>> DecodeSettingsToSave(std::string_view body);

// Returns the Variant of a JSON value as a batch save stores it: numbers as floats, booleans, texts
// of a date (10 characters) or date-time (19, 20 or 25) shape in plain ISO writing as such, other
// texts as texts; null, lists, objects and an unreadable value the empty Variant.
Variant ValueToSave(const eventmodel::record::RawJSON& value);

class Settings {
public:
    // The group over the event's engine and write serialiser; both must outlive it.
    Settings(engine::Engine& engine, jobsync::Sync& sync) : engine_(engine), sync_(sync) {}
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // ---- reads ----

    // Returns the settings by mode (any case): "contest" once per contest, "result" once per result
    // definition, else event-wide (settingsJSON). The first read error ends it.
    Result<MapSlice> GetSettings(const std::vector<std::string>& names, std::string_view mode);
    // Returns the event-wide value of each non-empty name, keyed by the name as given; a setting
    // without value is the empty text.
    Result<MapSlice> settingsJSON(const std::vector<std::string>& names);
    // Returns "Name/ID" members: a name holding "/" is read once for the number after it (0 when it
    // does not read), keyed by the text as given; any other name once per contest in stored order.
    Result<MapSlice> contestSettingsJSON(const std::vector<std::string>& names);
    // The same per result definition (the number is the result ID, the contest 0).
    Result<MapSlice> resultSettingsJSON(const std::vector<std::string>& names);
    // Returns the stored value (the empty Variant when unset) or the store's read error.
    Result<Variant> GetSetting(std::string_view name, std::int64_t contest, std::int64_t result);
    // Returns a long value not held in memory (a picture) as a source of its text, nullopt for any other
    // (read GetSetting).
    Result<std::optional<memdb::settings::LongText>> GetLongSetting(std::string_view name, std::int64_t contest,
                                                                    std::int64_t result);
    // Returns "<hash>:<name>--<version>" for every setting kept outside the event file.
    Result<std::vector<std::string>> ExternalSettingsVersionIDs();
    // Returns the names beginning with the prefix (case ignored), prefix cut off, in the event's
    // collation; none for an empty prefix.
    Result<std::vector<std::string>> SettingNamesByPrefix(std::string_view prefix);

    // ---- writes ----

    // Saves the items in order; the first failing item ends the batch with its error. Whenever an item
    // saved before (or a listener's failure after a stored value) changed something, the empty write
    // job runs, also before that error is returned, so the saved values are counted and forwarded.
    Error SaveSettings(std::vector<SettingToSave> items, const QELJob& job);
    // Saves the value text converted by the type (saveSettingExt); runs the empty write job when it
    // changed something, also when a listener failed after the value was stored.
    Error SaveSetting(std::string_view name, std::int64_t contest, std::int64_t result, std::string_view type,
                      std::string_view value, const QELJob& job);
    // Deletes the setting; "setting not found" (-400) and no write job when there is none.
    Error DeleteSetting(std::string_view name, std::int64_t contest, std::int64_t result, const QELJob& job);

    // What a save did: whether the stored value changed, and the error (which may come with a change,
    // when a listener failed after the value was stored).
    struct Saved {
        bool changed = false;
        Error error{};
    };
    // Saves the text as the kind the type names (lower-cased): "date", "string", "boolean",
    // "currency"; any other type converts to the kind the setting holds now (a text when unset).
    Saved saveSettingExt(std::string_view name, std::string_view value, std::int64_t contest, std::int64_t result,
                         std::string_view type);

private:
    // Saves through the engine's settings, telling a listener's failure after the store from a
    // failing store.
    Saved save(std::string_view name, const Variant& value, std::int64_t result, std::int64_t contest);
    // Reads each name for every ID (result IDs when byResult, else contest IDs).
    Result<MapSlice> perIDSettingsJSON(const std::vector<std::string>& names, const std::vector<std::int64_t>& ids,
                                       bool byResult);
    // Runs the write job that changes nothing but raises the counters and forwards the job.
    void emptyWriteJob(const QELJob& job);

    engine::Engine& engine_;
    jobsync::Sync& sync_;
};

}  // namespace qelserver::events::command::settings
