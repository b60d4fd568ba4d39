#include "timing/pkg/events/event/exporters/exporter/types/print/print.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <nlohmann/json.hpp>

#include "eventmodel/variant/json.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/resources/resources.h"
#include "lib/helpers/text.h"
#include "timing/pkg/events/event/exporters/exporter/types/template/template.h"
#include "timing/pkg/lib/docprinter/docprinter.h"

namespace timing::events::event::exporters::exporter::types::print {

namespace errors = ::lib::log::errors;
namespace variant = eventmodel::variant;

namespace {

// The PDF of one print, removed when it goes.
class PrintFile {
public:
    ~PrintFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    Error Write(std::string_view bytes) {
        const std::string& dir = ::lib::helpers::resources::DynamicDir();
        if (dir.empty()) return errors::New("no data folder for the print file");
        static thread_local std::mt19937_64 random{std::random_device{}()};
        const std::string path = dir + "/print_pdf_" + std::to_string(random() >> 1) + ".pdf";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return errors::Wrap(errors::FromErrno(errno, "open " + path));
        path_ = path;
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Error err = errors::Wrap(errors::FromErrno(n < 0 ? errno : EIO, "write " + path));
                ::close(fd);
                return err;
            }
            bytes.remove_prefix(std::size_t(n));
        }
        if (::close(fd) != 0) return errors::Wrap(errors::FromErrno(errno, "close " + path));
        return {};
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

Result<Destination> ParseDest(std::string_view dest) {
    const auto json = nlohmann::json::parse(dest, nullptr, false);
    if (!json.is_array() || json.empty())
        return std::unexpected(errors::New("invalid dest format", errors::ErrNo{400}));
    Destination d;
    d.certificate = variant::ToString(variant::ToVariant(json[0]));
    if (json.size() > 1) d.printer = variant::ToString(variant::ToVariant(json[1]));
    if (json.size() > 2) d.pageScaling = int(variant::ToInt(variant::ToVariant(json[2])));
    if (json.size() > 3) d.autoRotate = int(variant::ToInt(variant::ToVariant(json[3])));
    return d;
}

Result<std::string> API::Send(const ExporterMessage& message) {
    if (message.Bib == 0) return std::string("no bib, not sent");
    auto dest = ParseDest(message.Data.Dest);
    if (!dest) return std::unexpected(dest.error());
    const std::string bib = std::to_string(message.Bib);
    http::httpclient::Request get;
    get.url = webaddr_ + "/_" + eventID_ +
              "/api/certificates/create?name=" + ::lib::helpers::QueryEscape(dest->certificate) + "&bib=" + bib;
    get.timeout = std::chrono::seconds(60);
    if (eventUser_) {
        if (std::string auth = eventUser_->GetAuth(); !auth.empty())
            get.headers.emplace_back("Authorization", std::move(auth));
    }
    auto answer = http_->Open(std::move(get));
    if (!answer) return std::unexpected(errors::Wrap(answer.error()));
    auto body = (*answer)->ReadAll();
    if (!body) return std::unexpected(errors::WithMsg(body.error(), "error reading response body"));
    const long status = (*answer)->Status();
    if (status != 200) {
        const std::string text = ::lib::gofmt::Sprintf("status code %d: %s", status, template_::AnswerText(*body));
        if (status >= 500) return std::unexpected(errors::New(text));
        return std::unexpected(NewFinal(text));
    }
    PrintFile file;
    if (auto err = file.Write(*body)) return std::unexpected(err);
    std::string printer = dest->printer;
    if (printer.empty()) {
        auto found = timing::lib::docprinter::GetDefault();
        if (!found) return std::unexpected(found.error());
        printer = std::move(*found);
    }
    if (auto err =
            timing::lib::docprinter::New(printer).PrintDoc(file.Path(), 0, dest->pageScaling, dest->autoRotate)) {
        return std::unexpected(err);
    }
    return "printed for bib " + bib;
}

std::shared_ptr<API> New(std::string webaddr, std::string eventID, std::shared_ptr<EventUser> eventUser,
                         std::shared_ptr<http::httpclient::Client> client) {
    return std::make_shared<API>(std::move(webaddr), std::move(eventID), std::move(eventUser), std::move(client));
}

}  // namespace timing::events::event::exporters::exporter::types::print
