#include "qelserver/pkg/server/internal/static.h"

namespace qelserver::server::internal {

namespace fs = std::filesystem;

namespace {

// Whether the resolved path lies inside the resolved root (or is it).
bool inside(const fs::path& root, const fs::path& p) {
    const fs::path rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

std::optional<fs::path> regularInside(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    const fs::path real = fs::canonical(p, ec);
    if (ec || !inside(root, real) || !fs::is_regular_file(real, ec)) return std::nullopt;
    return real;
}

}  // namespace

std::optional<fs::path> StaticFile(const fs::path& root, std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\\') != std::string_view::npos) return std::nullopt;
    fs::path rel;
    std::string_view rest = path.substr(1);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view seg = rest.substr(0, slash);
        if (seg == "..") return std::nullopt;
        if (!seg.empty() && seg != ".") rel /= std::string(seg);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::error_code ec;
    const fs::path realRoot = fs::canonical(root, ec);
    if (ec || !fs::is_directory(realRoot, ec)) return std::nullopt;
    const fs::path candidate = realRoot / rel;
    const fs::path real = fs::canonical(candidate, ec);
    if (ec || !inside(realRoot, real)) return std::nullopt;
    if (fs::is_directory(real, ec)) return regularInside(realRoot, real / "index.html");
    return regularInside(realRoot, real);
}

}  // namespace qelserver::server::internal
