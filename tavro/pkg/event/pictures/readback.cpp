// Pictures read back: held when small, else a file read a piece at a time. An event picture's answer
// is decoded from base64 as it arrives, into memory up to kHeldPictureBytes and past that into a
// temporary file, which the cache then keeps in place of the bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "lib/helpers/tempfile/tempfile.h"
#include "lib/helpers/text.h"
#include "lib/qelbase/job/job.h"
#include "lib/qelbase/qelclient/base64source.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/pictures/internal/common.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace tavro::event::pictures {

namespace errors = lib::log::errors;
namespace job = lib::qelbase::job;
namespace tempfile = lib::helpers::tempfile;
using internal::coded;
using internal::kPictures;
using internal::kPicturesAtCounter;

namespace readback_detail {

// A picture's answer is decoded in pieces of this size.
constexpr std::size_t kPiece = std::size_t(256) << 10;
// An answer that stops coming for this long is given up.
constexpr auto kQuietLimit = std::chrono::seconds(60);

Picture heldPicture(Bytes bytes) {
    const std::uint64_t size = bytes->size();
    return Picture{.bytes = std::move(bytes), .size = size};
}

// Returns the bytes the text of the length decodes to: held while they are few, else in a temporary
// file (at once for a text longer than the held ones).
Result<Picture> decodeInto(std::shared_ptr<job::ByteSource> text, std::uint64_t length) {
    lib::qelbase::qelclient::Base64Source in(std::move(text));
    std::string held;
    std::optional<tempfile::TempFile> file;
    auto toFile = [&]() -> Result<void> {
        auto made = tempfile::TempFile::Create({}, "picture");
        if (!made) return std::unexpected(made.error());
        file = std::move(*made);
        return file->Append(std::exchange(held, {}));
    };
    if (length / 4 * 3 > kHeldPictureBytes) {
        if (auto r = toFile(); !r) return std::unexpected(r.error());
    }
    std::string piece(kPiece, '\0');
    auto quietSince = std::chrono::steady_clock::now();
    while (!in.End()) {
        auto n = in.Read(piece);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) {
            if (std::chrono::steady_clock::now() - quietSince > kQuietLimit)
                return std::unexpected(coded("picture answer stopped coming", 504));
            continue;
        }
        quietSince = std::chrono::steady_clock::now();
        const std::string_view got(piece.data(), *n);
        if (!file && held.size() + got.size() > kHeldPictureBytes) {
            if (auto r = toFile(); !r) return std::unexpected(r.error());
        }
        if (!file) {
            held.append(got);
        } else if (auto w = file->Append(got); !w) {
            return std::unexpected(w.error());
        }
    }
    if (!file) return heldPicture(std::make_shared<const std::string>(std::move(held)));
    auto kept = std::make_shared<const tempfile::TempFile>(std::move(*file));
    return Picture{.fd = kept->Fd(), .file = kept, .size = kept->Size()};
}

}  // namespace readback_detail

using namespace readback_detail;

Result<Picture> internal::openFile(const std::string& path, const Error& notFound, std::uint64_t offset) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(notFound);
        return std::unexpected(errors::FromErrno(errno, "open " + path));
    }
    Picture p{.fd = fd, .file = job::ShareFd(fd), .offset = offset};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errors::FromErrno(errno, "stat " + path));
    if (S_ISDIR(st.st_mode)) return std::unexpected(notFound);
    p.size = std::uint64_t(st.st_size) > offset ? std::uint64_t(st.st_size) - offset : 0;
    return p;
}

std::unique_ptr<job::ByteSource> Picture::Source() const {
    if (file) return std::make_unique<job::FileSource>(fd, file, size, offset);
    // The source shares the held bytes: a view of them, without a copy.
    class Held final : public job::ByteSource {
    public:
        explicit Held(Bytes b) : bytes_(std::move(b)) {}
        Result<std::size_t> Read(std::span<char> out) override {
            const std::size_t n = std::min(out.size(), bytes_->size() - at_);
            std::copy_n(bytes_->data() + at_, n, out.data());
            at_ += n;
            return n;
        }
        bool End() const override { return at_ == bytes_->size(); }

    private:
        Bytes bytes_;
        std::size_t at_ = 0;
    };
    return std::make_unique<Held>(bytes ? bytes : std::make_shared<const std::string>());
}

Result<Bytes> Picture::Load() const {
    if (!file) return bytes ? bytes : std::make_shared<const std::string>();
    auto text = job::ReadAll(*Source());
    if (!text) return std::unexpected(text.error());
    return std::make_shared<const std::string>(std::move(*text));
}

Result<Bytes> Command::GetPicture(std::string_view name) {
    auto p = OpenPicture(name);
    if (!p) return std::unexpected(p.error());
    return p->Load();
}

Result<Picture> Command::OpenPicture(std::string_view name) {
    if (name.empty()) return std::unexpected(coded("no name given", 400));
    if (name.starts_with("flags/")) return graphicsFile("graphics/" + std::string(name));
    if (name.starts_with("/graphics/")) return graphicsFile(name.substr(1));
    if (internal::isOutside(name)) {
        auto bytes = outside(name);
        if (!bytes) return std::unexpected(bytes.error());
        return heldPicture(std::move(*bytes));
    }
    if (internal::startsNoCase(name, "/upload/")) return uploaded(name);
    if (std::none_of(name.begin(), name.end(), [](char c) { return c == '\\' || c == '/'; })) return eventPicture(name);
    return folderPicture(name);
}

Result<Picture> Command::eventPicture(std::string_view name) {
    if (!client_) return std::unexpected(errors::New("no event connection"));
    const auto& cache = client_->Cache();
    // What the cache keeps of a picture: its bytes, or the file of a large one.
    auto kept = [&](std::string_view prefix, std::int64_t counter) -> std::optional<Picture> {
        if (auto hit = cache->Get<std::string>(prefix, name, counter)) return heldPicture(std::move(hit));
        if (auto hit = cache->Get<Picture>(prefix, name, counter)) return *hit;
        return std::nullopt;
    };
    auto keep = [&](std::string_view prefix, const Picture& p, std::int64_t counter) {
        if (p.bytes) {
            cache->Add(prefix, name, p.bytes, counter);
        } else {
            cache->Add(prefix, name, std::make_shared<const Picture>(p), counter);
        }
    };
    const std::int64_t counter = cache->ModJobIDSettings();
    if (auto hit = kept(kPicturesAtCounter, counter)) return *hit;
    auto mid = getPicModID(name);
    if (!mid) return std::unexpected(mid.error());
    if (auto hit = kept(kPictures, *mid)) {
        keep(kPicturesAtCounter, *hit, counter);
        return *hit;
    }
    auto p = fetchEventPicture(name);
    if (!p) return p;
    keep(kPictures, *p, *mid);
    keep(kPicturesAtCounter, *p, counter);
    return p;
}

Result<Picture> Command::fetchEventPicture(std::string_view name) {
    const std::string path =
        "settings/getsetting?name=" + lib::helpers::QueryEscape("ListPictures_" + std::string(name));
    auto a = client_->Exec(path, {});
    if (a.Err) return std::unexpected(a.Err);
    const auto notFound = [&] { return std::unexpected(coded("picture " + std::string(name) + " not found", 404)); };
    if (!a.Body || a.Body->End()) return notFound();
    auto p = decodeInto(std::move(a.Body), a.Length);
    if (p || !lib::qelbase::qelclient::IsInvalidBase64(p.error())) {
        if (p && p->size == 0) return notFound();
        return p;
    }
    // No base64: the legacy escaped form of old events, read whole.
    a = client_->Exec(path, {});
    if (a.Err) return std::unexpected(a.Err);
    if (!a.Body) return notFound();
    auto text = job::ReadAll(*a.Body);
    if (!text) return std::unexpected(errors::Wrap(text.error()));
    if (text->empty()) return notFound();
    return heldPicture(std::make_shared<const std::string>(pictureDecode(*text)));
}

}  // namespace tavro::event::pictures
