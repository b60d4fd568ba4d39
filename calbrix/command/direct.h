// direct: the device commands sent straight to a timing system over its gRPC service.
//
// Each command of command.h has its unary method of TimingSystem: newfile NewFile, presskey PressKey,
// getscreen GetScreen, getsettings GetSettings, setsettings SetSettings. This header includes gRPC;
// include it only in the driver that holds the channel.
//
//   auto client = calbrix::proto::NewTimingSystemClient(channel);
//   auto answer = calbrix::command::Direct(*client, "getscreen", "");   // Data: the image in base64
//   if (!answer) return std::unexpected(answer.error());               // unknown name or bad value
//   if (!answer->Success) log(answer->Error);                          // "rpc error: code = Unavailable desc = ..."
#pragma once

#include <string>
#include <string_view>

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "calbrix/command/command.h"
#include "calbrix/proto/service.h"

namespace calbrix::command {

// Calls the unary method of the command member of req on the stub with the given context and puts the
// method's answer into the matching member of out. Any other member (or none) gives INVALID_ARGUMENT
// and calls nothing.
grpc::Status Call(::calbrix::proto::TimingSystemClient& stub, grpc::ClientContext& ctx, const pb::CommandRequest& req,
                  pb::CommandResponse& out);

// Returns the text of a failed call as users of the product read it: "rpc error: code = <Name> desc = <message>".
std::string StatusText(const grpc::Status& status);

// Runs one command on the direct road: Request, then Call without a time limit or call options, then
// ToAnswer. A failed call is an answer with Success false and the status text; errors as Request.
Result<Answer> Direct(::calbrix::proto::TimingSystemClient& stub, std::string_view name, std::string_view value);

}  // namespace calbrix::command
