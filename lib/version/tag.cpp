#include "lib/version/version.h"

#include <charconv>

#include "lib/gofmt/gofmt.h"

namespace lib::version {

namespace errors = lib::log::errors;

std::string Tag::String() const { return lib::gofmt::Sprintf("%d.%d.%d", Major, Minor, Patch); }

std::string Tag::BuildTag() const { return lib::gofmt::Sprintf("%d.%d.%d.%d", Major, Minor, Patch, Build); }

bool Tag::GreaterAs(const Tag& other) const {
    if (Major != other.Major) return Major > other.Major;
    if (Minor != other.Minor) return Minor > other.Minor;
    if (Patch != other.Patch) return Patch > other.Patch;
    return Build > other.Build;
}

Result<Tag> NewTag(std::string_view text) {
    // ^v?([0-9]+)\.([0-9]+)\.([0-9]+)(\.([0-9]*))?$
    std::string_view rest = text;
    if (rest.starts_with('v')) rest.remove_prefix(1);
    std::string_view groups[4];
    auto digits = [&rest]() {
        std::size_t n = 0;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
        std::string_view run = rest.substr(0, n);
        rest.remove_prefix(n);
        return run;
    };
    bool matched = true;
    for (int i = 0; i < 3 && matched; ++i) {
        if (i > 0) {
            matched = rest.starts_with('.');
            if (matched) rest.remove_prefix(1);
        }
        groups[i] = digits();
        matched = matched && !groups[i].empty();
    }
    if (matched && rest.starts_with('.')) {
        rest.remove_prefix(1);
        groups[3] = digits();
    }
    if (!matched || !rest.empty()) return std::unexpected(errors::New("tag parsing failed"));

    static constexpr int kGroupPosition[] = {1, 2, 3, 5};
    std::int64_t values[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (groups[i].empty()) continue;
        const auto r = std::from_chars(groups[i].data(), groups[i].data() + groups[i].size(), values[i]);
        if (r.ec != std::errc() || r.ptr != groups[i].data() + groups[i].size()) {
            return std::unexpected(errors::Errorf("version number parsing failed %d:%s", kGroupPosition[i], groups[i]));
        }
    }
    return Tag{values[0], values[1], values[2], values[3]};
}

std::string ProductInfo::String() const {
    std::string out = Tag.String();
    if (!Hash.empty()) out += lib::gofmt::Sprintf(" (%s)", Hash);
    if (!Channel.empty()) out += " " + Channel;
    return out;
}

const std::map<std::int64_t, std::string> ChannelsMap = {{kStable, "stable"}, {kBeta, "beta"}};
const std::map<std::string, std::int64_t> ChannelsValue = {{"stable", kStable}, {"beta", kBeta}};
const std::map<std::int64_t, std::string> OSMap = {{kWindows, "windows"}, {kDarwin, "darwin"}, {kLinux, "linux"}};
const std::map<std::string, std::int64_t> OSValue = {{"windows", kWindows}, {"darwin", kDarwin}, {"linux", kLinux}};
const std::map<std::int64_t, std::string> ArchMap = {{k386, "386"}, {kAmd64, "amd64"}, {kArm64, "arm64"}};
const std::map<std::string, std::int64_t> ArchValue = {{"386", k386}, {"amd64", kAmd64}, {"arm64", kArm64}};

}  // namespace lib::version
