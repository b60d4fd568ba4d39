#include "qelserver/pkg/events/engine/rawdata/rawdatastore/rawdatastore.h"

#include <gtest/gtest.h>

namespace qelserver::events::engine::rawdata::rawdatastore {
namespace {

TEST(RawDataStore, Builds) {
  RawDataStore store(nullptr, "Finish");
  EXPECT_EQ(store.Count(), 0);
}

}  // namespace
}  // namespace qelserver::events::engine::rawdata::rawdatastore
