// dependencytest: stand-in entities of a dependency graph for tests that watch what the graph tells
// an entity. Header only; not for production code.
//
//   dependencytest::Reader reader(settings.EntityID());
//   graph.RegisterEntity("Reader", "", reader);
//   ...                                        // change the settings, solve
//   EXPECT_EQ(reader.updates, (std::vector<PartIDList>{{0}}));
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependency/dependency.h"

namespace qelserver::events::engine::dependencies::dependencytest {

// Reads one entity; records the handles of each update it is given.
struct Reader final : dependency::DependencyEntity {
    explicit Reader(std::int64_t input) : input(input) {}
    // Returns a record naming the one input.
    std::optional<dependency::Dependency> GetDependency() override {
        dependency::Dependency d;
        d.AddEntity(input);
        return d;
    }
    void InfluentialsChangedConfigNotification() override {}
    void Update(const memdb::gen::PartIDList& pids) override { updates.push_back(pids); }

    std::int64_t input;
    std::vector<memdb::gen::PartIDList> updates;
};

}  // namespace qelserver::events::engine::dependencies::dependencytest
