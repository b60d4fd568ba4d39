#include "lib/zvbase/settings.h"

#include <algorithm>
#include <thread>

#include <charconv>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace lib::zvbase {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

Service service(const char* name, const char* variable) {
    std::string address = env(variable);
    while (!address.empty() && address.back() == '/') address.pop_back();
    return Service{name, std::move(address)};
}

// A port number from the variable; 0 when unset or not a port.
int port(const char* name) {
    const std::string v = env(name);
    int p = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), p);
    return ec == std::errc{} && end == v.data() + v.size() && p > 0 && p < 65536 ? p : 0;
}

// A positive number from the variable; the fallback when unset or not one.
std::int64_t positive(const char* name, std::int64_t fallback) {
    const std::string v = env(name);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    return ec == std::errc{} && end == v.data() + v.size() && n > 0 ? n : fallback;
}

std::mutex mu;
std::atomic<const Settings*> current{nullptr};
// Every record ever installed stays alive, so a reference handed out never dangles; Set is rare.
std::vector<std::unique_ptr<const Settings>> kept;

}  // namespace

Settings FromEnvironment() {
    return Settings{
        .Auth = service("authentication service", "ZV_AUTH_SERVER"),
        .DataAuth = service("data authentication service", "ZV_DATA_AUTH_SERVER"),
        .Payment = service("payment service", "ZV_PAYMENT_SERVER"),
        .Messaging = service("messaging service", "ZV_MESSAGING_SERVER"),
        .Info = service("reference data service", "ZV_INFO_SERVER"),
        .Main = service("main data service", "ZV_MAIN_SERVER"),
        .Customer = service("customer service", "ZV_CUSTOMER_SERVER"),
        .AuthPublicKey = env("ZV_AUTH_PUBLIC_KEY"),
        .PaymentPublicKey = env("ZV_PAYMENT_PUBLIC_KEY"),
        .PaymentSaltA = env("ZV_PAYMENT_SALT_A"),
        .PaymentSaltB = env("ZV_PAYMENT_SALT_B"),
        .TimingHost = env("ZV_TIMING_HOST"),
        .TimingCertChain = env("ZV_TIMING_CERT_CHAIN"),
        .TimingCertKey = env("ZV_TIMING_CERT_KEY"),
        .TimingCertAESKey = env("ZV_TIMING_CERT_AES_KEY"),
        .TimingCertDomain = env("ZV_TIMING_CERT_DOMAIN"),
        .TimingListen = env("ZV_TIMING_LISTEN"),
        .TimingOrigins = env("ZV_TIMING_ORIGINS"),
        .TimingSaveFolder = env("ZV_TIMING_SAVE_FOLDER"),
        .TimingPort = port("ZV_TIMING_PORT") != 0 ? port("ZV_TIMING_PORT") : 35401,
        .TimingJournalLimit = positive("ZV_TIMING_JOURNAL_LIMIT", 1000000),
        .DeviceProxyHost = env("ZV_DEVICE_PROXY_HOST"),
        .DeviceProxyPlaintext = env("ZV_DEVICE_PROXY_PLAINTEXT") == "1" || env("ZV_DEVICE_PROXY_PLAINTEXT") == "true",
        .CalbrixCA = env("ZV_CALBRIX_CA"),
        .LocalEventServerPort = port("ZV_LOCAL_EVENT_SERVER_PORT"),
        .TrackingMapToken = env("ZV_TRACKING_MAP_TOKEN"),
        .UploadMaintenanceCode = env("ZV_UPLOAD_MAINTENANCE_CODE"),
        .SMTPPasswordKey = env("ZV_SMTP_PASSWORD_KEY"),
        .MessagingNoReply = env("ZV_MESSAGING_NOREPLY").empty() ? "noreply@zelvar.com" : env("ZV_MESSAGING_NOREPLY"),
        .MessagingMailDomain = env("ZV_MESSAGING_MAIL_DOMAIN").empty() ? "zelvar.com" : env("ZV_MESSAGING_MAIL_DOMAIN"),
        .DeviceServer = service("device server", "ZV_DEVICE_SERVER"),
        .ExporterLAN = env("ZV_EXPORTER_LAN") != "0" && env("ZV_EXPORTER_LAN") != "false",
        .ExporterLocal = env("ZV_EXPORTER_LOCAL") == "1" || env("ZV_EXPORTER_LOCAL") == "true",
        .TFRRS = service("results-reporting service", "ZV_TFRRS_SERVER"),
        .TFRRSValidationSecret = env("ZV_TFRRS_SECRET"),
        .PortalStatistics = service("portal statistics service", "ZV_PORTAL_STATISTICS_SERVER"),
        .OnlineEvents = service("online events service", "ZV_ONLINE_EVENTS_SERVER"),
        .PublicBodyBytes = positive("ZV_PUBLIC_BODY_BYTES", std::int64_t(1) << 20),
        .DocumentsAtOnce =
            positive("ZV_DOCUMENTS_AT_ONCE", std::int64_t(std::max(1u, std::thread::hardware_concurrency()))),
        .RegistrationTokenSecret = env("ZV_REGISTRATION_TOKEN_SECRET"),
        .SEPACreditorID = env("ZV_SEPA_CREDITOR_ID"),
        .WebsiteHost = env("ZV_WEBSITE_HOST"),
        .OnlineHost = env("ZV_ONLINE_HOST"),
    };
}

const Settings& Current() {
    if (const Settings* s = current.load(std::memory_order_acquire)) return *s;
    std::lock_guard lock(mu);
    if (const Settings* s = current.load(std::memory_order_acquire)) return *s;
    kept.push_back(std::make_unique<const Settings>(FromEnvironment()));
    current.store(kept.back().get(), std::memory_order_release);
    return *kept.back();
}

void Set(Settings s) {
    std::lock_guard lock(mu);
    kept.push_back(std::make_unique<const Settings>(std::move(s)));
    current.store(kept.back().get(), std::memory_order_release);
}

}  // namespace lib::zvbase
