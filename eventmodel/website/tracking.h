// website: the records of the event's public website that the event server answers with. This copy holds
// the tracking records: per contest with a GPX track its split points along the course and, per
// participant, the predicted times of day at them, which of them have a time, and label and tooltip texts.
//
// JSON: the record codec's form (eventmodel/record); the maps are objects keyed by the IDs in decimal.
//
//   website::TrackingData data;
//   auto& c = data[3];
//   c.Color = "#ff0000";
//   c.Splits.emplace().push_back({.Name = "Finish", .Distance = 10000});   // absent Splits: null
//   c.Participants.Columns = {"SplitsTime", "SplitsExists"};
//   std::string json = website::ToJSON(data);      // {"3":{"Color":"#ff0000","Splits":[...],...}}
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "eventmodel/record/record.h"

namespace eventmodel::website {

// One split point of a contest's track.
struct TrackingContestSplit {
    std::string Name{};         // the split's label, else its name
    std::int64_t Distance = 0;  // whole metres from the start
    std::string Position{};     // position of the split's timing point; left out when empty
    bool Internal = false;      // an internal split; left out when false
    std::int64_t ID = 0;        // the split's; not written
    std::int64_t OrderPos = 0;  // the split's; not written
};

// The participants of one contest: the names of the elements of each row, and the rows by participant ID.
struct TrackingParticipants {
    std::vector<std::string> Columns{};
    std::map<std::int64_t, std::vector<record::RawJSON>> Data{};
};

// One contest with a track.
struct TrackingContest {
    std::string Color{};                          // left out when empty
    record::List<TrackingContestSplit> Splits{};  // null while no split was added
    TrackingParticipants Participants{};
};

// The contests with a track, by contest ID.
using TrackingData = std::map<std::int64_t, TrackingContest>;

const record::Table& JSONTable(const TrackingContestSplit*);
const record::Table& JSONTable(const TrackingParticipants*);
const record::Table& JSONTable(const TrackingContest*);

// Appends the JSON object of the tracking data to out ({} when empty).
void AppendJSON(std::string& out, const TrackingData& data);
// Returns the JSON object of the tracking data.
std::string ToJSON(const TrackingData& data);

}  // namespace eventmodel::website
