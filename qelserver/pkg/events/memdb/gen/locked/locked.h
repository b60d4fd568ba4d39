// Package locked: the lock-protected containers that hold the tables of an open event in memory.
//
// Each container loads its rows on first use through a loader its owner gives (as a rule a load
// of the event file), grants access only inside callbacks (Read under the shared side of its
// reader/writer lock, Write under the exclusive side), stamps its last use from a coarse clock and
// lets go of its rows in ReduceMem once idle for the owner's cacheTTL; the next use loads again.
// Rows are shared and immutable (Ref<T>); a writer stores a changed copy. Callbacks return a
// Result<R>; a failed load comes back in its place without running the callback, and is tried
// again on the next use. The locks prefer writers and are not re-entrant.
//
//   list.h        List with ListReader / ListWriter: sorted rows with a primary key
//   keys.h        UniqueKey, IndexKey: the keys of a List
//   map.h         Map with MapReader / MapWriter, MapIndexKey: rows by primary key
//   map_view.h    MapView: a read layout of a Map's rows, rebuilt on lookup after a change
//   map_pair_view.h  MapPairView: the same for a layout made from the rows of two maps
//   double_map.h  DoubleMap: snapshot reads without a lock, all-or-nothing writes
//   item.h        Item: one lazily built value
//   array.h       Array with ArrayReader / ArrayWriter: rows by small integer key
//   clock.h       Clock, CoarseClock(), ManualClock for tests
//   rw_lock.h     RwLock, the writer-preferring reader/writer lock
//   rows.h        Ref<T>, Error, Result<T>
//
//   List<Contest, int64_t> contests(loadContests, [](const Contest& c) { return c.ID; },
//                                   std::chrono::seconds(1200));
//   auto name = contests.Read([&](const ListReader<Contest, int64_t>& rd) -> Result<std::string> {
//     const Ref<Contest>& c = rd.GetByPK(id);
//     return c ? c->Name : std::string();
//   });
//   contests.ReduceMem();  // from the memory sweep
#pragma once

#include "qelserver/pkg/events/memdb/gen/locked/array.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/locked/double_map.h"
#include "qelserver/pkg/events/memdb/gen/locked/item.h"
#include "qelserver/pkg/events/memdb/gen/locked/keys.h"
#include "qelserver/pkg/events/memdb/gen/locked/list.h"
#include "qelserver/pkg/events/memdb/gen/locked/map.h"
#include "qelserver/pkg/events/memdb/gen/locked/map_pair_view.h"
#include "qelserver/pkg/events/memdb/gen/locked/map_view.h"
#include "qelserver/pkg/events/memdb/gen/locked/rows.h"
#include "qelserver/pkg/events/memdb/gen/locked/rw_lock.h"
