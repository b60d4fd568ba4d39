// UploadBudget: what the public uploads (registration forms and kiosks) may store in a window of
// time, per form or kiosk and per event, in files and in bytes. Anyone with a form's link or a
// tablet's key may upload; past the budget an upload is refused (429 with "Retry-After") and one
// line a minute per form or kiosk is logged. A form or kiosk is counted by its name as the look-up
// finds it (letters A to Z in either case are one), and the forms of an event together may use only
// part of the event's budget: the rest stays for its kiosks.
//
//   auto budget = std::make_shared<UploadBudget>();   // one for the web server, shared by both APIs
//   if (auto err = budget->Take(req, eventID, UploadSource::kForm, "Entry", body.size())) return err;
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "lib/helpers/attemptlimiter/attemptlimiter.h"
#include "lib/log/errors/errors.h"
#include "lib/zvweb/request/request.h"

namespace tavro::webserver::registration {

// A real event never comes near these: a kiosk tablet at a finish line takes a picture every few
// seconds while a person works it, and a busy form's opening brings a few uploads a second. Ten
// minutes of one upload a second per form or kiosk, of several forms and tablets per event, with
// room for large pictures and PDFs (each at most 25 MiB), still bound what a link or a key that got
// out can put on the disk to a few gigabytes an hour.
struct UploadBudgetOptions {
    std::chrono::seconds window{600};
    std::size_t filesPerSource = 600;
    std::size_t bytesPerSource = std::size_t(2) << 30;
    std::size_t filesPerEvent = 2000;
    std::size_t bytesPerEvent = std::size_t(8) << 30;
    // Of the event's budget, what its forms may use together.
    std::size_t formFilesPerEvent = 1500;
    std::size_t formBytesPerEvent = std::size_t(6) << 30;
    lib::helpers::attemptlimiter::AttemptLimiter::Clock now = [] { return std::chrono::steady_clock::now(); };
};

// Where a public upload comes from.
enum class UploadSource { kForm, kKiosk };

class UploadBudget {
public:
    explicit UploadBudget(const UploadBudgetOptions& o = {});

    // Counts one upload of the bytes for the form or kiosk of the name (as the request gives it).
    // Returns no error while it fits, else 429 "too many uploads, try again later" with
    // "Retry-After" set on the answer; the refusal is logged once a minute per form or kiosk.
    lib::log::errors::Error Take(lib::zvweb::request::Request& req, std::string_view eventID, UploadSource source,
                                 std::string_view name, std::size_t bytes);

private:
    lib::helpers::attemptlimiter::AttemptLimiter sourceFiles_, sourceBytes_, formFiles_, formBytes_, eventFiles_,
        eventBytes_;
};

}  // namespace tavro::webserver::registration
