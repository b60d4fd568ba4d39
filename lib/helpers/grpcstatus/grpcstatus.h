// grpcstatus: the statuses of gRPC calls as error values, written as the product's users read them
// ("rpc error: code = Unavailable desc = connection refused").
//
//   grpc::Status st = stub->GetFile(&ctx, req, &file);
//   if (auto err = grpcstatus::ToError(st)) return std::unexpected(err);
//   grpcstatus::Code(err);   // grpc::StatusCode::UNAVAILABLE, through any wrapping
#pragma once

#include <optional>
#include <string>

#include <grpcpp/support/status.h>

#include "lib/log/errors/errors.h"

namespace lib::helpers::grpcstatus {

using ::lib::log::errors::Error;

// Returns "rpc error: code = <Name> desc = <message>", the code named as gRPC's status texts name it
// ("Code(<n>)" for a number it has no name for).
std::string Text(const grpc::Status& status);

// A failed call's status as a foreign error; its text is Text of the status.
class StatusError final : public ::lib::log::errors::ForeignError {
public:
    explicit StatusError(grpc::Status status) : status_(std::move(status)) {}
    void AppendText(std::string& out) const override;
    bool Equals(const ErrorObject& other) const override;
    const grpc::Status& Status() const { return status_; }

private:
    grpc::Status status_;
};

// Returns the empty error for OK, else a StatusError of the status.
Error ToError(grpc::Status status);

// Returns the code of the first gRPC status in err's chain; none when the chain holds none.
std::optional<grpc::StatusCode> Code(const Error& err);

}  // namespace lib::helpers::grpcstatus
