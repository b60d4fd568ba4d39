#include "calbrix/command/direct.h"

#include "calbrix/proto/proto.h"
#include "lib/helpers/grpcstatus/grpcstatus.h"

namespace calbrix::command {

grpc::Status Call(::calbrix::proto::TimingSystemClient& stub, grpc::ClientContext& ctx, const pb::CommandRequest& req,
                  pb::CommandResponse& out) {
    switch (req.cmd_case()) {
        case pb::CommandRequest::kNewFile:
            return stub.NewFile(&ctx, req.new_file(), out.mutable_new_file_response());
        case pb::CommandRequest::kPressKey:
            return stub.PressKey(&ctx, req.press_key(), out.mutable_press_key_response());
        case pb::CommandRequest::kGetScreen:
            return stub.GetScreen(&ctx, req.get_screen(), out.mutable_get_screen_response());
        case pb::CommandRequest::kGetSettings:
            return stub.GetSettings(&ctx, req.get_settings(), out.mutable_get_settings_response());
        case pb::CommandRequest::kSetSettings:
            return stub.SetSettings(&ctx, req.set_settings(), out.mutable_set_settings_response());
        default:
            break;  // set time, time information and restart are never sent
    }
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no command in the request");
}

std::string StatusText(const grpc::Status& status) { return lib::helpers::grpcstatus::Text(status); }

Result<Answer> Direct(::calbrix::proto::TimingSystemClient& stub, std::string_view name, std::string_view value) {
    pb::CommandRequest req;
    if (auto err = Request(name, value, req)) return std::unexpected(err);
    grpc::ClientContext ctx;
    pb::CommandResponse resp;
    if (auto st = Call(stub, ctx, req, resp); !st.ok()) return Answer{.Success = false, .Error = StatusText(st)};
    return ToAnswer(resp);
}

}  // namespace calbrix::command
