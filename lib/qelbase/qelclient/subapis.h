// subapis: the sub-API records of the typed client, one per area of an event. Each holds the client's
// connection (some also its cache); the client makes some once and the others at each accessor call
// (qelclient.h). The operations of Times and RawData are in times.h, of Settings and GroupTimes in
// settings.h, of Data and History in data.h, of the configuration entities in entities.h, of File,
// Synchronization and Logging in file.h, of Forwarding and Backup in forwarding.h, of the field
// definitions in fields.h, of Participants, Registration and AgeGroups in participants.h, registration.h
// and agegroups.h; the other areas get theirs with their own files.
#pragma once

#include <memory>

#include "lib/qelbase/qelclient/cache/cache.h"
#include "lib/qelbase/qelconn/qelconn.h"

namespace lib::qelbase::qelclient {

// A sub-API: borrows the client's connection, so it must not outlive its client.
class SubAPI {
public:
    explicit SubAPI(lib::qelbase::qelconn::QELConn& qel) : qel_(&qel) {}

protected:
    lib::qelbase::qelconn::QELConn* qel_;
};

// A sub-API that also reads through the client's cache.
class CachedSubAPI : public SubAPI {
public:
    CachedSubAPI(lib::qelbase::qelconn::QELConn& qel, std::shared_ptr<cache::Cache> c)
        : SubAPI(qel), cache_(std::move(c)) {}

protected:
    std::shared_ptr<cache::Cache> cache_;
};

#define QELCLIENT_SUBAPI(Name, Base) \
    class Name final : public Base { \
    public:                          \
        using Base::Base;            \
    };

// Made at each accessor call.
QELCLIENT_SUBAPI(Archives, SubAPI)
QELCLIENT_SUBAPI(Chat, SubAPI)
QELCLIENT_SUBAPI(Dependencies, SubAPI)
QELCLIENT_SUBAPI(Information, SubAPI)
QELCLIENT_SUBAPI(OverwriteValues, SubAPI)
QELCLIENT_SUBAPI(Table, SubAPI)

#undef QELCLIENT_SUBAPI

}  // namespace lib::qelbase::qelclient
