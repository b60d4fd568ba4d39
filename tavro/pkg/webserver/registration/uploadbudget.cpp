#include "tavro/pkg/webserver/registration/uploadbudget.h"

#include <string>

#include "lib/log/log.h"
#include "lib/log/throttle.h"

namespace tavro::webserver::registration {

namespace errors = lib::log::errors;
namespace attemptlimiter = lib::helpers::attemptlimiter;

namespace {

attemptlimiter::Options limit(std::size_t most, const UploadBudgetOptions& o) {
    return {.attempts = most, .window = o.window, .keys = 10000};
}

// The name folded as the event's settings fold their names: only A to Z.
std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

UploadBudget::UploadBudget(const UploadBudgetOptions& o)
    : sourceFiles_(limit(o.filesPerSource, o), o.now),
      sourceBytes_(limit(o.bytesPerSource, o), o.now),
      formFiles_(limit(o.formFilesPerEvent, o), o.now),
      formBytes_(limit(o.formBytesPerEvent, o), o.now),
      eventFiles_(limit(o.filesPerEvent, o), o.now),
      eventBytes_(limit(o.bytesPerEvent, o), o.now) {}

errors::Error UploadBudget::Take(lib::zvweb::request::Request& req, std::string_view eventID, UploadSource source,
                                 std::string_view name, std::size_t bytes) {
    const bool form = source == UploadSource::kForm;
    const std::string sourceKey = std::string(eventID) + (form ? "\nform " : "\nkiosk ") + folded(name);
    std::chrono::seconds wait = sourceFiles_.Attempt(sourceKey);
    if (wait.count() == 0) wait = sourceBytes_.Attempt(sourceKey, bytes);
    if (form && wait.count() == 0) wait = formFiles_.Attempt(eventID);
    if (form && wait.count() == 0) wait = formBytes_.Attempt(eventID, bytes);
    if (wait.count() == 0) wait = eventFiles_.Attempt(eventID);
    if (wait.count() == 0) wait = eventBytes_.Attempt(eventID, bytes);
    if (wait.count() == 0) return {};
    if (lib::log::OncePerMinute("uploads refused\n" + sourceKey)) {
        lib::log::Warn()
            .String("EventID", std::string(eventID))
            .String("source", (form ? "form " : "kiosk ") + std::string(name))
            .String("client", req.RemoteAddr())
            .Msg("uploads refused past their budget (repeats are logged once a minute)");
    }
    req.W->Headers().Set("Retry-After", std::to_string(wait.count()));
    return errors::New("too many uploads, try again later", errors::ErrNo{429});
}

}  // namespace tavro::webserver::registration
