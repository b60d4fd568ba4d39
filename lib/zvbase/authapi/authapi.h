// authapi: the generic client pointed at the authentication service, for its JSON queries (the token
// form posts are lib/zvbase/auth). Callers give the user's authorisation value as WithToken.
//
//   auto api = authapi::NewAPI({genapi::WithToken(token.TokenType + " " + token.AccessToken)});
//   auto accounts = api.SignInAsOptions();   // the ID of the chosen one goes to auth::WithSignInAs
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/zvbase/genapi/genapi.h"

namespace lib::zvbase::authapi {

using lib::log::errors::Result;

// An account the user may sign in as.
struct SignInAsOption {
    std::int64_t ID = 0;
    std::string Name{};
};
const eventmodel::record::Table& JSONTable(const SignInAsOption*);

class API {
public:
    explicit API(std::unique_ptr<genapi::API> api) : api_(std::move(api)) {}

    // GET "/signinas/options": the accounts to choose from, none when there is nothing to choose.
    Result<std::vector<SignInAsOption>> SignInAsOptions();

    // The generic client and all its operations.
    genapi::API& Generic() { return *api_; }
    genapi::API* operator->() { return api_.get(); }

private:
    std::unique_ptr<genapi::API> api_;
};

// A client of the authentication service: WithServer for its settings address first, then the options.
API NewAPI(const std::vector<genapi::Option>& options = {});

}  // namespace lib::zvbase::authapi
