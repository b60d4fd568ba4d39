// version: which releases of which products exist, and version tags.
//
// Release information lists per product its channels ("stable", "beta"), per channel its versions, per
// version its builds and per build the downloadable files by operating system and processor. It is kept
// as JSON, in a file also as base64 of the JSON, and fetched from the release service, whose address is
// a setting (ReleasesURL of the configured host).
//
//   version::ReleaseInfo shipped;
//   if (auto err = version::LoadReleaseInfo(resources + "/release.dat", true, shipped)) log(err);
//   auto online = version::RequestReleaseInfo(version::ReleasesURL(settings.releaseHost));
//   auto latest = version::ReleaseInfo{*online}.GetLatest("ra-zodaveduv", "stable");
//   if (latest && latest->Tag.GreaterAs(own.Tag)) offerUpdate(latest->String());
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace lib::version {

using lib::log::errors::Error;
using lib::log::errors::Result;

// A version tag: major.minor.patch with a build number.
struct Tag {
    std::int64_t Major = 0;
    std::int64_t Minor = 0;
    std::int64_t Patch = 0;
    std::int64_t Build = 0;

    // "major.minor.patch".
    std::string String() const;
    // "major.minor.patch.build".
    std::string BuildTag() const;
    // True when this tag is newer than `other` (major, minor, patch, then build decide).
    bool GreaterAs(const Tag& other) const;
    // True when major, minor and patch are 0 (the build number is not looked at).
    bool Empty() const { return Major == 0 && Minor == 0 && Patch == 0; }

    friend bool operator==(const Tag&, const Tag&) = default;
};

// The tag of a text "v1.2.3", "1.2.3", "1.2.3.4" or "1.2.3." (empty build number: 0); an error
// "tag parsing failed" for other texts and "version number parsing failed <group>:<digits>" for a number
// that does not fit 64 bits.
Result<Tag> NewTag(std::string_view text);

struct File {
    std::string Os;
    std::string Arch;
    std::string Name;
    std::string BuildTag;  // left out of the JSON when empty
    friend bool operator==(const File&, const File&) = default;
};

struct Build {
    std::string BuildTag;
    std::vector<File> Files;
    friend bool operator==(const Build&, const Build&) = default;
};

struct Version {
    std::string Tag;
    std::string Date;  // as delivered, not interpreted
    std::vector<Build> Builds;
    // Sorts the builds newest first by their build tags.
    void sortBuilds();
    friend bool operator==(const Version&, const Version&) = default;
};

struct Channel {
    std::string Name;
    std::vector<Version> Versions;  // left out of the JSON when empty
    // Sorts the versions newest first by their tags.
    void sortVersions();
    friend bool operator==(const Channel&, const Channel&) = default;
};

struct Product {
    std::string Name;
    std::vector<Channel> Channels;
    friend bool operator==(const Product&, const Product&) = default;
};

// What a program knows of its own release.
struct ProductInfo {
    std::string Name;
    std::string Channel;
    version::Tag Tag;
    std::string Hash;  // revision of the build, may be empty

    // "1.2.3 (abc1234) beta": the three numbers, then the hash in parentheses and the channel when set.
    std::string String() const;
};

struct ReleaseInfo {
    std::vector<Product> Products;

    // Writes the record as compact JSON (as base64 of it when asked) to the path, replacing the file
    // atomically, readable and writable by the owner only.
    Result<void> Save(const std::string& path, bool base64) const;
    // The newest build of the newest version of the first product and channel of these exact names that
    // has one; sorts the versions and builds it looks at. Error "found no product version in channel".
    Result<ProductInfo> GetLatest(std::string_view product, std::string_view channel);
    // Adds a file, creating product, channel, version and build as needed; a file already there (same
    // build tag, operating system, processor and name) is skipped.
    void Add(std::string_view product, std::string_view channel, std::string_view versionTag,
             std::string_view versionDate, std::string_view buildTag, std::string_view os, std::string_view arch,
             std::string_view fileName);
    // Adds every file of the products (each lands in the build of its own build tag).
    void Update(const std::vector<Product>& products);
    // Keeps the newest `versions` versions per channel and the newest `builds` builds per version.
    void Cleanup(std::int64_t versions, std::int64_t builds);

    friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};

// The JSON text of release information (keys "products", "name", "channels", "versions", "tag", "date",
// "builds", "build-tag", "files", "os", "arch").
std::string ToJSON(const ReleaseInfo& info);

// Reads release information from the file (base64 of the JSON when `base64`, line breaks skipped) into
// `info`, which starts empty and is filled as far as the reading got. Returns an empty Error on success,
// else "could not open release info" or "could not decode release info" over the cause.
Error LoadReleaseInfo(const std::string& path, bool base64, ReleaseInfo& info);

// Fetches the release document with an HTTP GET (6 s for the whole exchange) and returns its products;
// errors "creating release info request failed", "release info request failed" and "could not unmarshal
// release info". The status code is not looked at: any body that decodes is taken.
Result<std::vector<Product>> RequestReleaseInfo(const std::string& url);

// Path of the release document on the product family's download site.
inline constexpr std::string_view kReleasesPath = "/downloads/zelvar12/releases.json";
// The address of the release document on a download host ("https://host" or "host").
std::string ReleasesURL(std::string_view host);

// Enumerations of channel, operating system and processor with their texts.
enum Channels : std::int64_t { kStable = 0, kBeta = 1 };
enum OS : std::int64_t { kWindows = 0, kDarwin = 1, kLinux = 2 };
enum Arch : std::int64_t { k386 = 0, kAmd64 = 1, kArm64 = 2 };
extern const std::map<std::int64_t, std::string> ChannelsMap;
extern const std::map<std::string, std::int64_t> ChannelsValue;
extern const std::map<std::int64_t, std::string> OSMap;
extern const std::map<std::string, std::int64_t> OSValue;
extern const std::map<std::int64_t, std::string> ArchMap;
extern const std::map<std::string, std::int64_t> ArchValue;

}  // namespace lib::version
