// datatest: the fixture of the data commands' tests: an event, a write serialiser without a file
// transaction, and the command object over both. Included by tests only.
#pragma once

#include <gtest/gtest.h>

#include "qelserver/pkg/events/command/data/data.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::data::datatest {

class DataFixture : public engine::enginetest::EventFixture {
protected:
    jobsync::NoTransaction tx;
    jobsync::Sync sync{tx, [](const lib::qelbase::job::QELJob&, bool) {}};
    Data data{E(), sync};
};

}  // namespace qelserver::events::command::data::datatest
