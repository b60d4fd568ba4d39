// Whole path-addressed jobs of the event server on an open event: the first byte says whether the
// query is Windows-1252, the first line is the request text (path, "?", query), the rest is the body.
// Every job is answered — a result or an error, never a crash — and the event stays usable. The event
// has a few participants and is opened once; jobs change it as they go (opening it afresh after every
// job that writes made those inputs 20-100 times slower). Jobs that reach other computers or write files
// outside the event are left out.
#include <memory>
#include <string>

#include "fuzz/freshevent.h"
#include "fuzz/fuzz.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/api/api.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace {

namespace engine = qelserver::events::engine;
namespace api = qelserver::events::api;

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

Event& event() {
  static const fuzz::EventTemplate t("zv-fuzz-apijobs");
  static Event ev(t);
  return ev;
}

lib::qelbase::job::QELJob job(std::string request, bool windows1252, std::string body) {
  lib::qelbase::job::QELJob j{.Category = 21, .SubCategory = 1, .Param = {std::move(request), windows1252 ? "2" : "1"},
                              .DataBytes = std::move(body)};
  j.UserNameForHistory = "fuzz";
  return j;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lib::log::SetDefaultWriter({lib::log::Level::Fatal});
  // The harness starts threads, so it is made on first use: a fuzzing engine may fork after this.
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65536) return 0;
  const bool windows1252 = data[0] & 1;
  const std::string_view rest = fuzz::Text(data + 1, size - 1);
  const std::size_t nl = rest.find('\n');
  const std::string request(rest.substr(0, nl));
  const std::string body(nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1));
  if (fuzz::ReachesOutside(request)) return 0;
  Event& ev = event();
  (void)ev.http->ProcessJob(job(request, windows1252, body));
  // The event still answers.
  const auto count = ev.http->ProcessJob(job("data/count", false, ""));
  fuzz::Check(count.Result >= 0, "the event stopped answering", request);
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
