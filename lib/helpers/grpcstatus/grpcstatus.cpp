#include "lib/helpers/grpcstatus/grpcstatus.h"

#include <array>
#include <memory>
#include <string_view>

namespace lib::helpers::grpcstatus {

std::string Text(const grpc::Status& status) {
    // The code names of gRPC's canonical codes, as its status texts spell them.
    static constexpr std::array<std::string_view, 17> kNames = {
        "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
        "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
        "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
        "DataLoss", "Unauthenticated"};
    const auto code = static_cast<std::size_t>(status.error_code());
    std::string out = "rpc error: code = ";
    if (code < kNames.size()) {
        out += kNames[code];
    } else {
        out += "Code(" + std::to_string(code) + ")";
    }
    out += " desc = ";
    out += status.error_message();
    return out;
}

void StatusError::AppendText(std::string& out) const { out += Text(status_); }

bool StatusError::Equals(const ErrorObject& other) const {
    const auto* o = dynamic_cast<const StatusError*>(&other);
    return o != nullptr && o->status_.error_code() == status_.error_code() &&
           o->status_.error_message() == status_.error_message();
}

Error ToError(grpc::Status status) {
    if (status.ok()) return {};
    return Error(std::make_shared<const StatusError>(std::move(status)));
}

std::optional<grpc::StatusCode> Code(const Error& err) {
    for (Error e = err; e; e = e.Unwrap()) {
        if (const auto* s = dynamic_cast<const StatusError*>(e.Object())) return s->Status().error_code();
    }
    return std::nullopt;
}

}  // namespace lib::helpers::grpcstatus
