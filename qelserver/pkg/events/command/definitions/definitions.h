// definitions: the command groups of an open event's field definitions, its value table and its
// dependency graph. UserFields and CustomFields read and replace the named expressions and the custom
// participant fields; a new name must not be one the field engine already gives to another kind of
// field. Table replaces the value table; Dependencies shows the graph for diagnosis.
//
//   definitions::UserFields udf(engine, sync);                  // engine::Engine&, jobsync::Sync&
//   if (auto err = udf.Set({{.Name = "Double", .Expression = "[Bib]*2"}}, job)) return err;
//   definitions::CustomFields cf(engine, sync);
//   auto ids = cf.Save({{.Name = "Shirt"}}, job);                // {1001} in a new event
//   definitions::Table(engine, sync).Save({row1, std::nullopt, row3}, job);   // IDs 1 and 3
//
// Every change is one write job with the configuration flag set. Names are checked twice: against the
// list itself before the write job (nothing touched on a failure) and against the field engine inside
// it, where no other write can change what a name means in between.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "eventmodel/contest.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace qelserver::events::command::definitions {

using eventmodel::CustomField;
using eventmodel::TableValue;
using eventmodel::UserDefinedField;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;

class UserFields {
public:
    // The group of the event; both must outlive it.
    UserFields(engine::Engine& engine, jobsync::Sync& sync) : engine_(engine), sync_(sync) {}

    // Returns the stored definitions in order.
    std::vector<UserDefinedField> Get() const;
    // Replaces every user field and function by the list. Refuses (-400) an empty name, a name given
    // twice (any case), a name of another kind of field, and an expression that reads its own name.
    Error Set(const std::vector<UserDefinedField>& definitions, const QELJob& job);

private:
    engine::Engine& engine_;
    jobsync::Sync& sync_;
};

class CustomFields {
public:
    CustomFields(engine::Engine& engine, jobsync::Sync& sync) : engine_(engine), sync_(sync) {}

    // Return every definition in list order / the one with the ID ("custom field with ID <id> not
    // found", -404).
    Result<std::vector<std::shared_ptr<const CustomField>>> Get();
    Result<std::shared_ptr<const CustomField>> GetByID(std::int64_t id);
    // Deletes the definition with its values ("custom field with ID <id> not found", -400).
    Error Delete(std::int64_t id, const QELJob& job);
    // Saves the definitions (ID 0: a new one) and returns their IDs in input order. Refuses (-400) an
    // empty name, one given twice, one of another kind of field and one another stored definition holds
    // (any case); the table's own rules follow (IDs above 1000).
    Result<std::vector<std::int64_t>> Save(const std::vector<CustomField>& definitions, const QELJob& job);

private:
    engine::Engine& engine_;
    jobsync::Sync& sync_;
};

class Table {
public:
    Table(engine::Engine& engine, jobsync::Sync& sync) : engine_(engine), sync_(sync) {}

    // Returns every row of the value table.
    Result<std::vector<std::shared_ptr<const TableValue>>> Get();
    // Replaces the whole value table by the rows; each row's ID is its place in the list counted from
    // 1, and an absent entry is stored nowhere but keeps its place. An empty list empties the table.
    Error Save(const std::vector<std::optional<TableValue>>& rows, const QELJob& job);

private:
    engine::Engine& engine_;
    jobsync::Sync& sync_;
};

class Dependencies {
public:
    explicit Dependencies(engine::Engine& engine) : engine_(engine) {}

    // Returns the graph as an indented tree, one block per entity with inputs (CR LF line ends).
    std::string Show() const;
    // Returns one line per circular chain ("A->B->A"), CR LF between; empty when there is none.
    std::string CircularReferences() const;

private:
    engine::Engine& engine_;
};

}  // namespace qelserver::events::command::definitions
