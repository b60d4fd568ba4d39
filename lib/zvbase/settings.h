// settings: where the product family's online services are and the secrets shared with them, read once
// from the environment at start into one record. Nothing is built in: an address that is not set
// leaves its service unconfigured, and a client of it fails "<service> not configured" without sending.
//
//   const auto& s = lib::zvbase::Current();                      // read on first use
//   if (s.Auth.Address.empty()) ...                               // ZV_AUTH_SERVER not set
//   genapi::NewAPI({genapi::WithServer(s.Payment)});
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lib::zvbase {

// One online service: its name in error texts and its base address (scheme, host, optional port,
// no trailing slash).
struct Service {
    std::string Name;
    std::string Address;
};

struct Settings {
    Service Auth;                  // authentication service, ZV_AUTH_SERVER
    Service DataAuth;              // data authentication service, ZV_DATA_AUTH_SERVER
    Service Payment;               // ZV_PAYMENT_SERVER
    Service Messaging;             // ZV_MESSAGING_SERVER
    Service Info;                  // reference data, ZV_INFO_SERVER
    Service Main;                  // main data and error reports, ZV_MAIN_SERVER
    Service Customer;              // customer information, ZV_CUSTOMER_SERVER
    std::string AuthPublicKey;     // the authentication service's key, an authorized-key line, ZV_AUTH_PUBLIC_KEY
    std::string PaymentPublicKey;  // PEM, ZV_PAYMENT_PUBLIC_KEY
    std::string PaymentSaltA;      // ZV_PAYMENT_SALT_A
    std::string PaymentSaltB;      // ZV_PAYMENT_SALT_B
    // The local timing service of the desktop program.
    std::string TimingHost;       // the timing API's host name, pointed at 127.0.0.1, ZV_TIMING_HOST
    std::string TimingCertChain;  // address of the timing API's certificate chain, ZV_TIMING_CERT_CHAIN
    // The private key of that chain, encrypted: base64 of 16 bytes of IV and the AES-CFB ciphertext of
    // the key's PEM, ZV_TIMING_CERT_KEY; and the AES key that decrypts it (16, 24 or 32 characters),
    // ZV_TIMING_CERT_AES_KEY.
    std::string TimingCertKey;
    std::string TimingCertAESKey;
    // The host-name suffix the certificate is issued for; the server mode publishes the chain at
    // "/<domain>-fullchain.pem", ZV_TIMING_CERT_DOMAIN.
    std::string TimingCertDomain;
    // The address the timing API listens on, ZV_TIMING_LISTEN: 127.0.0.1 when not set; another
    // address opens it to other computers, which then need a login token.
    std::string TimingListen;
    // Origins ("https://portal.example") whose pages may use the timing API besides this computer's
    // and the timing host's, comma-separated, ZV_TIMING_ORIGINS.
    std::string TimingOrigins;
    // The folder below the data folder that the timing API's file saving writes into,
    // ZV_TIMING_SAVE_FOLDER ("saved" when not set).
    std::string TimingSaveFolder;
    // The port of the timing API's plain listener, ZV_TIMING_PORT (35401 when not set).
    int TimingPort = 35401;
    // The passings one journal of the local timing service holds before it refuses more (a writer
    // whose event server is away), ZV_TIMING_JOURNAL_LIMIT (1,000,000 when not set).
    std::int64_t TimingJournalLimit = 1000000;
    std::string DeviceProxyHost;  // the device proxy's host name, ZV_DEVICE_PROXY_HOST
    // Plain HTTP/2 to the device proxy instead of TLS, for a proxy that offers no TLS:
    // ZV_DEVICE_PROXY_PLAINTEXT "1" or "true". Keys, tokens and passings then travel in the clear.
    bool DeviceProxyPlaintext = false;
    // The file (in the program's folders) of the CA certificate to which timing systems' certificates
    // chain, PEM, ZV_CALBRIX_CA; none: no timing system is reached directly.
    std::string CalbrixCA;
    // The job port of the event server on this computer, ZV_LOCAL_EVENT_SERVER_PORT; 0 when not set:
    // 1023, or 10023 where the system keeps 1023 back.
    int LocalEventServerPort = 0;
    // The web server's own guards: the tracking-map service's access token in its route's path (32
    // of A-Z and 0-9; no route without it), ZV_TRACKING_MAP_TOKEN, and the access code of the upload
    // maintenance call (none: no call accepted), ZV_UPLOAD_MAINTENANCE_CODE.
    std::string TrackingMapToken;
    std::string UploadMaintenanceCode;
    // The key with which event files keep the password of their own SMTP account: 64 hexadecimal
    // digits, the same on every server that opens those files, ZV_SMTP_PASSWORD_KEY. None: such
    // passwords can be neither encrypted nor used.
    std::string SMTPPasswordKey;
    // The messaging service's no-reply sender, ZV_MESSAGING_NOREPLY ("noreply@zelvar.com" when not set),
    // and the product family's mail domain, ZV_MESSAGING_MAIL_DOMAIN ("zelvar.com"): e-mails that name a
    // sender of that domain go out from the no-reply address unless the event has its own SMTP server.
    std::string MessagingNoReply;
    std::string MessagingMailDomain;
    // The device server whose passing endpoint ("/v1/passing") receives the lines of the tracking
    // exporters, ZV_DEVICE_SERVER; none: their messages fail "device server not configured".
    Service DeviceServer;
    // Whether exporters may reach the hosts of the site's private network (scoreboards) besides public
    // ones, ZV_EXPORTER_LAN; "0" or "false" allows public hosts only. Link-local never.
    bool ExporterLAN = true;
    // Whether exporters may also reach this computer (a scoreboard or video overlay beside the program),
    // ZV_EXPORTER_LOCAL "1" or "true"; off unless set.
    bool ExporterLocal = false;
    // The outside results-reporting service of cross-country meets, ZV_TFRRS_SERVER, and the
    // validation secret agreed with it (43 base64 characters), ZV_TFRRS_SECRET.
    Service TFRRS;
    std::string TFRRSValidationSecret;
    // The portal statistics service, usage figures of linked online events, ZV_PORTAL_STATISTICS_SERVER.
    Service PortalStatistics;
    // The online events service, which receives the check-ins of forwarded kiosks,
    // ZV_ONLINE_EVENTS_SERVER.
    Service OnlineEvents;
    // The cap of a request body on the public form and kiosk routes (uploads aside), in bytes,
    // ZV_PUBLIC_BODY_BYTES; 1 MiB when unset or not a positive number.
    std::int64_t PublicBodyBytes = std::int64_t(1) << 20;
    // Documents the web server makes at once (list PDFs, certificate sets, spreadsheets; each holds
    // tens of megabytes while made), ZV_DOCUMENTS_AT_ONCE; the others wait, up to a quarter of the handler
    // threads, and past that are answered 503. The number of processors when unset or not a positive number.
    std::int64_t DocumentsAtOnce = 0;
    // The secret the registration forms' payment states are signed with, shared by the web servers of
    // one event, ZV_REGISTRATION_TOKEN_SECRET; none: each installation keeps a random one of its own.
    std::string RegistrationTokenSecret;
    // The creditor identifier of the direct debits the payment service collects itself, shown in the
    // registration forms' mandates, ZV_SEPA_CREDITOR_ID; none: those mandates name no creditor.
    std::string SEPACreditorID;
    // The product family's web site (update check, download page, the help menu's link),
    // ZV_WEBSITE_HOST, and the online event server of check-out, check-in and forwarding (TLS, port
    // 10024), ZV_ONLINE_HOST. None: those features are off.
    std::string WebsiteHost;
    std::string OnlineHost;
    // The chip-position look-up of the online data service, for chip barcodes of the old form: set by
    // the web server's option chipPositionServer, not read from a ZV_ variable.
    Service ChipPositions{"chip position service", ""};
    // The file of the federation's event report form, set by the web server's option
    // useFederationForm; empty: the built-in stand-in.
    std::string FederationForm{};
};

// The settings from the environment variables named above (trailing slashes of addresses dropped);
// services keep their names whether set or not.
Settings FromEnvironment();

// The settings of this process: FromEnvironment on the first call, or what Set installed.
const Settings& Current();

// Installs the settings of this process (start-up, tests). References from earlier Current calls stay
// valid.
void Set(Settings s);

}  // namespace lib::zvbase
