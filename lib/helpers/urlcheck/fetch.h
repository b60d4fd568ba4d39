// fetch: one checked HTTP request (a GET unless the options say otherwise) of an address that came from event data or a
// user. Redirects are followed by hand so that every target passes the address check, each connection passes the curl
// guard, and the time limit covers all hops together; the body is capped.
//
//   auto got = urlcheck::Fetch(url, {.timeout = std::chrono::seconds(30), .maxBytes = 20u << 20});
//   if (!got) return std::unexpected(got.error());   // refused, timed out, too large, no connection
//   if (got->status / 100 != 2) ...;                 // the caller decides what a status means
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/helpers/urlcheck/urlcheck.h"

namespace lib::helpers::urlcheck {

struct FetchOptions {
    // The check of each redirect target (checkURL when empty) and the guard of the handle (GuardCurl
    // when empty); tests put loopback stand-ins on an allow-list here.
    std::function<Result<std::string>(std::string_view url)> check{};
    std::function<void(CURL* curl)> guard{};
    std::chrono::milliseconds timeout{10000};
    std::size_t maxBytes = 20u << 20;
    int maxRedirects = 10;
    // The request of the first hop: its method (GET when empty; the caller checks that it is a
    // token), a body sent when not empty, and header lines "Name: value" sent as they stand. A redirect
    // answered 307 or 308 repeats all three; any other is followed with a GET without body.
    std::string method{};
    std::string body{};
    std::vector<std::string> headers{};
};

// What a fetch got: the final answer's status and body.
struct Fetched {
    long status = 0;
    std::string body;
};

// Why a fetch failed; the error's text says it in words.
enum class FetchFailure { kNone, kRefused, kTimeout, kTooLarge, kTransfer };

// Returns the answer of the request to the address (the address itself is not checked here: the caller
// checks it first); on failure the error, and its kind in failure when given.
Result<Fetched> Fetch(std::string url, const FetchOptions& options, FetchFailure* failure = nullptr);

}  // namespace lib::helpers::urlcheck
