// Package gen: the in-memory store core of an open event beside the locked containers: participant
// handles with their bib and ID indexes, the evaluation context of the field engine, the event's log
// augmentor and the sparse ID list of the engine's calculators.
//
//   partid.h   PartID, PartIDList (Contains, Intersect, Sub, MinMax)
//   index.h    BibOrIDIndex with IndexReader / IndexWriter: bib or ID -> handle
//   partids.h  PartIDs (handles, BibIndex, IDIndex), Participants (reverse look-ups)
//   env.h      GetValueEnv, UDFParamValue, EnvLog, LogAugmentor
//   list.h     List<T> with ranger<T>: records by ID, direct or compact
//
//   PartIDs pids(memDB);
//   auto [pid, ok] = pids.BibIndex->Get(bib);
//   PartIDList finished = pids.AllPIDs().Intersect(withFinishTime);
//   auto env = NewGetValueEnv();
//   lib::log::Info().Msg("list evaluated", eventLog, EnvLog{env.get()});
#pragma once

#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/index.h"
#include "qelserver/pkg/events/memdb/gen/list.h"
#include "qelserver/pkg/events/memdb/gen/partid.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"
