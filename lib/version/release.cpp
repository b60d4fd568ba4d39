#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include <openssl/evp.h>

#include "eventmodel/record/fields.h"
#include "lib/helpers/files.h"
#include "lib/helpers/hash.h"
#include "lib/log/log.h"
#include "lib/version/internal/version_internal.h"
#include "lib/version/version.h"

namespace lib::version {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;

// ---- JSON tables -------------------------------------------------------------------------------------

const record::Table& JSONTable(const File*) {
    static constexpr record::Field kFields[] = {
        record::F<&File::Os>("os"),
        record::F<&File::Arch>("arch"),
        record::F<&File::Name>("name"),
        record::F<&File::BuildTag>("build-tag", {.omitEmpty = true}),
    };
    static constexpr record::Table kTable{"File", kFields};
    return kTable;
}

const record::Table& JSONTable(const Build*) {
    static constexpr record::Field kFields[] = {
        record::F<&Build::BuildTag>("build-tag"),
        record::F<&Build::Files>("files"),
    };
    static constexpr record::Table kTable{"Build", kFields};
    return kTable;
}

const record::Table& JSONTable(const Version*) {
    static constexpr record::Field kFields[] = {
        record::F<&Version::Tag>("tag"),
        record::F<&Version::Date>("date"),
        record::F<&Version::Builds>("builds"),
    };
    static constexpr record::Table kTable{"Version", kFields};
    return kTable;
}

const record::Table& JSONTable(const Channel*) {
    static constexpr record::Field kFields[] = {
        record::F<&Channel::Name>("name"),
        record::F<&Channel::Versions>("versions", {.omitEmpty = true}),
    };
    static constexpr record::Table kTable{"Channel", kFields};
    return kTable;
}

const record::Table& JSONTable(const Product*) {
    static constexpr record::Field kFields[] = {
        record::F<&Product::Name>("name"),
        record::F<&Product::Channels>("channels"),
    };
    static constexpr record::Table kTable{"Product", kFields};
    return kTable;
}

const record::Table& JSONTable(const ReleaseInfo*) {
    static constexpr record::Field kFields[] = {record::F<&ReleaseInfo::Products>("products")};
    static constexpr record::Table kTable{"ReleaseInfo", kFields};
    return kTable;
}

std::string ToJSON(const ReleaseInfo& info) { return record::ToJSON(info); }

// ---- order -------------------------------------------------------------------------------------------

namespace release_detail {

// Sorts newest first by the tag each element carries. Tags are parsed once; those that do not parse go
// last, in their old order, so the order is a strict weak one whatever the document holds.
template <class T, class TagOf>
void sortNewestFirst(std::vector<T>& list, TagOf tagOf) {
    struct Keyed {
        std::optional<Tag> tag;
        T item;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(list.size());
    for (T& item : list) {
        auto tag = NewTag(tagOf(item));
        if (!tag) lib::log::Warn().Msgf("Parsing failed %s", tagOf(item));
        keyed.push_back({tag ? std::optional<Tag>(*tag) : std::nullopt, std::move(item)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) {
        if (!x.tag || !y.tag) return x.tag.has_value() && !y.tag.has_value();
        return x.tag->GreaterAs(*y.tag);
    });
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = std::move(keyed[i].item);
}

std::size_t keep(std::int64_t n) { return n < 0 ? 0 : std::size_t(n); }

template <class T, class Name>
T& findOrAppend(std::vector<T>& list, std::string_view key, Name name) {
    for (T& item : list) {
        if (name(item) == key) return item;
    }
    return list.emplace_back();
}

}  // namespace release_detail

void Version::sortBuilds() {
    release_detail::sortNewestFirst(Builds, [](const Build& b) -> const std::string& { return b.BuildTag; });
}

void Channel::sortVersions() {
    release_detail::sortNewestFirst(Versions, [](const Version& v) -> const std::string& { return v.Tag; });
}

Result<ProductInfo> ReleaseInfo::GetLatest(std::string_view product, std::string_view channel) {
    for (Product& p : Products) {
        if (p.Name != product) continue;
        for (Channel& c : p.Channels) {
            if (c.Name != channel) continue;
            c.sortVersions();
            if (c.Versions.empty()) continue;
            Version& newest = c.Versions.front();
            newest.sortBuilds();
            if (newest.Builds.empty()) continue;
            auto tag = NewTag(newest.Builds.front().BuildTag);
            if (!tag) return std::unexpected(tag.error());
            return ProductInfo{p.Name, c.Name, *tag, ""};
        }
    }
    return std::unexpected(errors::New("found no product version in channel"));
}

void ReleaseInfo::Add(std::string_view product, std::string_view channel, std::string_view versionTag,
                      std::string_view versionDate, std::string_view buildTag, std::string_view os,
                      std::string_view arch, std::string_view fileName) {
    using release_detail::findOrAppend;
    Product& p = findOrAppend(Products, product, [](const Product& x) -> const std::string& { return x.Name; });
    if (p.Name.empty()) p.Name = product;
    Channel& c = findOrAppend(p.Channels, channel, [](const Channel& x) -> const std::string& { return x.Name; });
    if (c.Name.empty()) c.Name = channel;
    const std::size_t before = c.Versions.size();
    Version& v = findOrAppend(c.Versions, versionTag, [](const Version& x) -> const std::string& { return x.Tag; });
    if (c.Versions.size() != before) {  // a new version takes the date; an existing one keeps its own
        v.Tag = versionTag;
        v.Date = versionDate;
    }
    Build& b = findOrAppend(v.Builds, buildTag, [](const Build& x) -> const std::string& { return x.BuildTag; });
    b.BuildTag = buildTag;
    File file{std::string(os), std::string(arch), std::string(fileName), std::string(buildTag)};
    if (std::find(b.Files.begin(), b.Files.end(), file) != b.Files.end()) {
        lib::log::Warn().Msgf("skipped adding duplicate entry %s %s %s %s", fileName, os, arch, buildTag);
        return;
    }
    b.Files.push_back(std::move(file));
}

void ReleaseInfo::Update(const std::vector<Product>& products) {
    for (const Product& p : products) {
        for (const Channel& c : p.Channels) {
            for (const Version& v : c.Versions) {
                for (const Build& b : v.Builds) {
                    for (const File& f : b.Files) Add(p.Name, c.Name, v.Tag, v.Date, f.BuildTag, f.Os, f.Arch, f.Name);
                }
            }
        }
    }
}

void ReleaseInfo::Cleanup(std::int64_t versions, std::int64_t builds) {
    const std::size_t keepVersions = release_detail::keep(versions);
    const std::size_t keepBuilds = release_detail::keep(builds);
    for (Product& p : Products) {
        for (Channel& c : p.Channels) {
            if (c.Versions.size() > keepVersions) {
                c.sortVersions();
                c.Versions.resize(keepVersions);
            }
            for (Version& v : c.Versions) {
                if (v.Builds.size() > keepBuilds) {
                    v.sortBuilds();
                    v.Builds.resize(keepBuilds);
                }
            }
        }
    }
}

// ---- files -------------------------------------------------------------------------------------------

namespace internal {

std::string EncodeBase64(std::string_view bytes) { return lib::helpers::EncodeBase64(bytes); }

std::optional<std::string> DecodeBase64(std::string_view text) { return lib::helpers::DecodeBase64(text); }

}  // namespace internal

Error LoadReleaseInfo(const std::string& path, bool base64, ReleaseInfo& info) {
    info = {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return errors::WithMsg(errors::FromErrno(errno, "open " + path), "could not open release info");
    std::string content{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return errors::WithMsg(errors::FromErrno(errno, "read " + path), "could not open release info");
    if (base64) {
        auto decoded = internal::DecodeBase64(content);
        if (!decoded) return errors::WithMsg(errors::Foreign("illegal base64 data"), "could not decode release info");
        content = std::move(*decoded);
    }
    if (auto read = record::ReadJSON(content, info); !read) {
        return errors::WithMsg(read.error(), "could not decode release info");
    }
    return {};
}

Result<void> ReleaseInfo::Save(const std::string& path, bool base64) const {
    std::string content = ToJSON(*this);
    if (base64) content = internal::EncodeBase64(content);
    if (auto written = helpers::WriteFile(path, content, 0600); !written) {
        return std::unexpected(errors::WithMsg(written.error(), "could not save release info"));
    }
    return {};
}

std::string ReleasesURL(std::string_view host) {
    std::string base(host);
    while (base.ends_with('/')) base.pop_back();
    if (base.find("://") == std::string::npos) base = "https://" + base;
    return base + std::string(kReleasesPath);
}

}  // namespace lib::version
