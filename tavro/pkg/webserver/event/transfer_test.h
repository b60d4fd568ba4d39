// The import and export routes served on 127.0.0.1 over the test events, with translation files of
// the test's own (tests of this package only).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/eventtest.h"

namespace tavro::webserver::event {

class Transfer {
public:
    // lines: per language the "KEY\ttext" lines of its translation file.
    explicit Transfer(const std::map<std::string, std::string>& lines = {}) {
        for (const auto& [lang, text] : lines) {
            std::string file;
            for (std::size_t start = 0; start < text.size();) {
                const std::size_t nl = text.find('\n', start);
                file += "2024-05-01 10:00:00\tu\t" + text.substr(start, nl - start) + "\n";
                start = nl == std::string::npos ? text.size() : nl + 1;
            }
            if (!dir.Write(lang + ".translation", file)) throw std::runtime_error("translation file");
        }
        translator::Options o;
        o.translationsDir = dir.Path().string();
        tr = std::make_unique<translator::Translator>(o);
        api.sessions = ev.sessions.get();
        api.translator = tr.get();
        served = std::make_unique<eventtest::Served>(Handle(api));
    }
    // Returns the handle that serves "/_<id>/api/<route>" with the handler of the route.
    static request::Handle Handle(const API& api) {
        static const std::map<std::string, std::string, std::less<>> routes = {
            {"history/excelexport", "HandleHistoryExcelExport"},
            {"rawdata/excelexport", "HandleRawDataExcelExport"},
            {"times/excelexport", "HandleTimesExcelExport"},
            {"part/import", "HandleParticipantsImport"},
            {"part/importMatrix", "HandleParticipantsImportMatrix"},
            {"part/parseFile", "HandleParticipantsParseFile"},
            {"part/checkImportFields", "HandleParticipantsCheckImportFields"},
            {"part/importEvent", "HandleParticipantsImportEvent"},
        };
        std::map<std::string, request::Handle, std::less<>> handles;
        for (const auto& [route, name] : routes) handles[route] = api.HandleWithEventConn(api.EventHandlerOf(name));
        return [handles](lib::zvweb::httpserver::ResponseWriter& w, lib::zvweb::httpserver::Request& r,
                         request::Params p) {
            const std::string_view path = r.path;
            const std::size_t api = path.find("/api/");
            const auto it = api == std::string_view::npos ? handles.end() : handles.find(path.substr(api + 5));
            if (it == handles.end()) throw std::logic_error("no route " + std::string(path));
            it->second(w, r, std::move(p));
        };
    }

    eventtest::Events ev;
    lib::testsupport::TempDir dir;
    std::unique_ptr<translator::Translator> tr;
    API api;
    std::unique_ptr<eventtest::Served> served;
};

}  // namespace tavro::webserver::event
