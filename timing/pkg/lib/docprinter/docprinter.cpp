#include "timing/pkg/lib/docprinter/docprinter.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include <re2/re2.h>

#include "timing/pkg/lib/docprinter/internal/run.h"

namespace timing::lib::docprinter {

namespace errors = ::lib::log::errors;

namespace {

std::mutex printMux;

const RE2& defaultPrinterRegex() {
    static const RE2 re(R"(:\s*(\S+)\s*$)");
    return re;
}

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t\r\n\v\f") - first + 1));
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    for (;;) {
        const auto nl = text.find('\n');
        out.push_back(trim(text.substr(0, nl)));
        if (nl == std::string_view::npos) return out;
        text.remove_prefix(nl + 1);
    }
}

}  // namespace

Result<std::vector<std::string>> GetPrinters() {
    auto out = internal::runCommand("lpstat", {"-e"});
    if (!out) return std::unexpected(errors::WithMsg(out.error(), "get printer list with lpstat"));
    std::vector<std::string> names;
    for (auto& l : lines(*out)) {
        if (!l.empty()) names.push_back(std::move(l));
    }
    return names;
}

Result<std::string> GetDefault() {
    auto out = internal::runCommand("lpstat", {"-d"});
    if (!out) return std::unexpected(errors::Wrap(out.error()));
    std::string name;
    for (const auto& l : lines(*out)) {
        if (RE2::PartialMatch(l, defaultPrinterRegex(), &name)) break;
    }
    if (name.empty()) return std::unexpected(errors::New("no default printer configured"));
    auto printers = GetPrinters();
    if (!printers) return std::unexpected(printers.error());
    for (const auto& p : *printers) {
        if (p == name) return name;
    }
    return std::unexpected(errors::New("no default printer found"));
}

Error Printer::PrintDoc(const std::string& path, int toPage, int pageScaling, int autoRotate) const {
    std::lock_guard lock(printMux);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errors::WithMsg(errors::FromErrno(errno, "stat " + path), "file not found: " + path);
    if (toPage < 0) return errors::New("toPage must not be negative");
    std::vector<std::string> args;
    if (!name_.empty()) args.insert(args.end(), {"-d", name_});
    if (toPage > 0) args.insert(args.end(), {"-o", "page-ranges=1-" + std::to_string(toPage)});
    if (pageScaling != 0 || autoRotate != 0) args.insert(args.end(), {"-o", "fit-to-page"});
    args.push_back(path);
    if (auto out = internal::runCommand("lp", args); !out) return errors::Wrap(out.error());
    return {};
}

}  // namespace timing::lib::docprinter
