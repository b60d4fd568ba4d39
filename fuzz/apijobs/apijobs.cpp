// Whole path-addressed jobs of the event server on an open event: the first byte says whether the
// query is Windows-1252, the first line is the request text (path, "?", query), the rest is the body.
// Every job is answered — a result or an error, never a crash — and the event stays usable. The event
// (a few participants, opened from a copy of one file made once, the seeds run on it) is opened afresh
// after every job that changed it, so that inputs start from the same rows; what a job that only reads
// leaves loaded or cached stays. Jobs that reach other computers or write files outside the event are
// left out.
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/freshevent.h"
#include "fuzz/fuzz.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/api/api.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace {

namespace engine = qelserver::events::engine;
namespace api = qelserver::events::api;

// An event with its commands and API over a fresh copy of the template.
struct Event {
  std::shared_ptr<engine::Engine> e;
  std::shared_ptr<qelserver::events::command::Commands> commands;
  std::shared_ptr<api::HTTPAPI> http;

  explicit Event(const fuzz::EventTemplate& t)
      : e(t.Open()), commands(qelserver::events::command::NewCommands(e)), http(api::NewHTTPAPI(commands)) {}
  ~Event() {
    http.reset();
    if (commands) commands->Close();
    if (e) e->Close(false);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
};

lib::qelbase::job::QELJob job(std::string request, bool windows1252, std::string body) {
  lib::qelbase::job::QELJob j{.Category = 21, .SubCategory = 1, .Param = {std::move(request), windows1252 ? "2" : "1"},
                              .DataBytes = std::move(body)};
  j.UserNameForHistory = "fuzz";
  return j;
}

struct Request {
  std::string text;
  bool windows1252 = false;
  std::string body;
};

// The input's parts: the first byte says whether the query is Windows-1252, the first line is the
// request text, the rest the body.
Request request(std::string_view input) {
  const bool windows1252 = !input.empty() && (input[0] & 1);
  const std::string_view rest = input.empty() ? input : input.substr(1);
  const std::size_t nl = rest.find('\n');
  return {std::string(rest.substr(0, nl)), windows1252,
          std::string(nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1))};
}

// Runs the job, checks that the event still answers and returns whether the job changed the event
// (raised its change counter).
bool runAndCheck(Event& ev, const Request& r) {
  const std::int64_t before = ev.e->ModJobIDs->GetMIDGeneral();
  (void)ev.http->ProcessJob(job(r.text, r.windows1252, r.body));
  const auto count = ev.http->ProcessJob(job("data/count", false, ""));
  fuzz::Check(count.Result >= 0, "the event stopped answering", r.text);
  return ev.e->ModJobIDs->GetMIDGeneral() != before;
}

// The template, made on first use (opening an event starts threads, and a fuzzing engine may fork
// after its set-up).
const fuzz::EventTemplate& eventTemplate() {
  static const fuzz::EventTemplate t("zv-fuzz-apijobs");
  return t;
}

// A fresh event with the seeds run on it, so that the tables they load are loaded before any input and
// an input that only reads leaves the event as it found it more often.
std::unique_ptr<Event> freshEvent() {
  static const std::vector<std::string> seeds = fuzz::FuzzSeeds();
  auto ev = std::make_unique<Event>(eventTemplate());
  for (const std::string& seed : seeds) (void)runAndCheck(*ev, request(seed));
  return ev;
}

// The event the next input gets: a fresh one after every input that changed the last.
std::unique_ptr<Event>& event() {
  static std::unique_ptr<Event> ev = freshEvent();
  return ev;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lib::log::SetDefaultWriter({lib::log::Level::Fatal});
  // The harness starts threads, so it is made on first use: a fuzzing engine may fork after this.
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65536) return 0;
  const Request r = request(fuzz::Text(data, size));
  if (fuzz::ReachesOutside(r.text)) return 0;
  std::unique_ptr<Event>& ev = event();
  if (runAndCheck(*ev, r)) {
    ev.reset();  // closes the engine before the copy replaces its file
    ev = freshEvent();
  }
  return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
  auto seed = [](std::string request, std::string body = {}) {
    return std::string(1, '\0') + request + (body.empty() ? "" : "\n" + body);
  };
  return {seed("data/count?filter=[Bib]>1"),
          seed("data/list?fields=Bib,Lastname&filter=&sort=Lastname&limitFrom=0&limitTo=10"),
          seed("part/getfields?bib=1&fields=Lastname"),
          seed("part/save?bib=2", R"({"Lastname":"Muster","Firstname":"Anna"})"),
          seed("contests/save", R"({"ID":1,"Name":"10 km","Length":10000})"),
          seed("contests/get"),
          seed("settings/savesettings", R"([{"Name":"EventName","Value":"Fuzz Run"}])"),
          seed("settings/getsettings?names=EventName,EventDate"),
          seed("agegroups/save", R"([{"ID":1,"Name":"M40","AgeFrom":40,"AgeTo":44}])"),
          seed("rawdata/addmanual?bib=1&timingPoint=Finish&time=3600.5"),
          seed("results/get"),
          seed("file/checkexpression?expression=[Bib]*2"),
          seed("file/multirequest", R"(["Settings","Contests"])"),
          seed("statistics/get"),
          std::string(1, '\1') + "data/list?fields=Lastname&filter=[Lastname]=%22M%FCller%22"};
}
