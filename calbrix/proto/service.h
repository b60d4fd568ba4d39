// service: the TimingSystem service of a timing-system device under the names the rest of the program
// uses, over the gRPC code generated from "zelvar/protobuf/calbrix/service.proto". Heavy: include it only
// where a channel is held (the driver, device stand-ins in tests).
//
//   auto client = calbrix::proto::NewTimingSystemClient(grpc::CreateChannel(addr, creds));
//   grpc::ClientContext ctx;
//   auto stream = client->OpenStatusStream(&ctx);   // sends nothing until the first Write
//   stream->Write(calbrix::proto::StatusSeries());
//
// The generated stub holds only the channel and serves concurrent calls. A stand-in device derives from
// TimingSystemServer, whose methods it does not override answer UNIMPLEMENTED. TimingServer, the same
// streams with the roles swapped, is generated too and used nowhere.
#pragma once

#include <memory>

#include <grpcpp/channel.h>

#include "calbrix/proto/proto.h"
#include "zelvar/protobuf/calbrix/service.grpc.pb.h"  // IWYU pragma: export

namespace calbrix::proto {

// The client of a device's TimingSystem service; an interface, so tests may put their own in its place.
using TimingSystemClient = TimingSystem::StubInterface;
// The server side of TimingSystem, for stand-in devices.
using TimingSystemServer = TimingSystem::Service;

// Returns a client of the TimingSystem service on the channel.
inline std::unique_ptr<TimingSystemClient> NewTimingSystemClient(
    const std::shared_ptr<grpc::ChannelInterface>& channel) {
    return TimingSystem::NewStub(channel);
}

}  // namespace calbrix::proto
