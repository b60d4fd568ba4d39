#include "timing/pkg/events/event/exporters/exporter/factory/factory.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "lib/helpers/text.h"
#include "lib/zvbase/settings.h"
#include "timing/pkg/events/event/exporters/exporter/types/file/file.h"
#include "timing/pkg/events/event/exporters/exporter/types/http/http.h"
#include "timing/pkg/events/event/exporters/exporter/types/httpget/httpget.h"
#include "timing/pkg/events/event/exporters/exporter/types/print/print.h"
#include "timing/pkg/events/event/exporters/exporter/types/serial/serial.h"
#include "timing/pkg/events/event/exporters/exporter/types/sql/sql.h"
#include "timing/pkg/events/event/exporters/exporter/types/tcp/tcp.h"
#include "timing/pkg/events/event/exporters/exporter/types/tcpip/tcpip.h"
#include "timing/pkg/events/event/exporters/exporter/types/template/template.h"
#include "timing/pkg/events/event/exporters/exporter/types/tracking/tracking.h"
#include "timing/pkg/events/event/exporters/exporter/types/types.h"

namespace timing::events::event::exporters::exporter::factory {

namespace {

std::shared_mutex sendersMux;
std::map<std::string, std::shared_ptr<Sender>, std::less<>>& senders() {
    static auto* m = new std::map<std::string, std::shared_ptr<Sender>, std::less<>>;
    return *m;
}

bool isMultiChOut(std::string_view lowerType) { return lowerType == "tcpip" || lowerType == "serial"; }

std::string getKey(std::string_view lowerType, std::string_view dest) {
    std::string key(lowerType);
    key += '-';
    key += ::lib::helpers::ToLower(dest);
    return key;
}

// Widens a builder's result to the common sender type.
template <class T>
Result<std::shared_ptr<Sender>> widen(Result<std::shared_ptr<T>> r) {
    if (!r) return std::unexpected(r.error());
    return std::shared_ptr<Sender>(std::move(*r));
}

types::http::urlcheck::Reach exporterReach() {
    const auto& s = ::lib::zvbase::Current();
    using Reach = types::http::urlcheck::Reach;
    // Naming this computer is explicit and includes the site's network.
    if (s.ExporterLocal) return Reach::kLocal;
    return s.ExporterLAN ? Reach::kLAN : Reach::kPublic;
}

Result<std::shared_ptr<Sender>> build(const std::string& kind, std::string dest, std::string webAddr,
                                      std::shared_ptr<timing::lib::zv12token::Token> tokenForSMS, std::string eventID,
                                      std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken,
                                      std::shared_ptr<types::EventUser> eventUser, std::string connectString) {
    namespace t = types;
    if (kind == "tcp") return widen(t::tcp::New(std::move(dest), std::move(connectString)));
    if (kind == "tcpip") return widen(t::tcpip::New(std::move(dest)));
    if (kind == "serial") return widen(t::serial::New(std::move(dest)));
    if (kind == "file") return widen(t::file::New(std::move(dest)));
    if (kind == "mysql") return widen(t::sql::NewMySQL(std::move(dest)));
    if (kind == "mssql") return widen(t::sql::NewMsSQL(std::move(dest)));
    if (kind == "postgres") return widen(t::sql::NewPostgres(std::move(dest)));
    if (kind == "odbc") return widen(t::sql::NewODBC(std::move(dest)));
    if (kind == "http") {
        const auto reach = exporterReach();
        return widen(t::http::New(std::move(dest), t::http::NewClient(reach), t::http::CheckFor(reach)));
    }
    if (kind == "httpget") {
        const auto reach = exporterReach();
        return std::shared_ptr<Sender>(t::httpget::New(t::http::NewClient(reach), t::http::CheckFor(reach)));
    }
    if (kind == "tracking") {
        const auto reach = exporterReach();
        return widen(t::tracking::New(std::move(dest), t::http::NewClient(reach), t::http::CheckFor(reach)));
    }
    if (kind == "template") {
        return std::shared_ptr<Sender>(t::template_::New(std::move(webAddr), std::move(eventID),
                                                         std::move(zvAdminToken), t::template_::NewClient(),
                                                         std::move(tokenForSMS)));
    }
    if (kind == "print") {
        return std::shared_ptr<Sender>(
            t::print::New(std::move(webAddr), std::move(eventID), std::move(eventUser), t::template_::NewClient()));
    }
    return std::unexpected(::lib::log::errors::New("unknown trigger destination type: " + kind));
}

}  // namespace

Result<std::shared_ptr<Sender>> NewSender(std::string_view destType, std::string dest, std::string webAddr,
                                          std::shared_ptr<timing::lib::zv12token::Token> tokenForSMS,
                                          std::string eventID, std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken,
                                          std::shared_ptr<types::EventUser> eventUser, std::string connectString) {
    const std::string kind = ::lib::helpers::ToLower(destType);
    if (auto ok = types::CheckSenderKind(kind); !ok) return std::unexpected(ok.error());
    const std::string key = isMultiChOut(kind) ? getKey(kind, dest) : std::string();
    auto sender = build(kind, std::move(dest), std::move(webAddr), std::move(tokenForSMS), std::move(eventID),
                        std::move(zvAdminToken), std::move(eventUser), std::move(connectString));
    if (!sender) return sender;
    if (isMultiChOut(kind)) {
        std::unique_lock lock(sendersMux);
        senders()[key] = *sender;
    }
    return sender;
}

std::shared_ptr<Sender> GetSender(std::string_view destType, std::string_view dest) {
    const std::string kind = ::lib::helpers::ToLower(destType);
    if (!isMultiChOut(kind)) return nullptr;
    const std::string key = getKey(kind, dest);
    std::shared_lock lock(sendersMux);
    auto it = senders().find(key);
    return it == senders().end() ? nullptr : it->second;
}

}  // namespace timing::events::event::exporters::exporter::factory
