#include "qelserver/pkg/events/engine/timingpoints/timingpoints.h"

#include <gtest/gtest.h>

TEST(TimingPoints, Builds) {}
