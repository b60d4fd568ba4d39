// pictures: the pictures of an event, wherever they live, for every document the web server makes.
//
// One text names a picture; GetPicture tries, in this order:
//   ""                        400 "no name given"
//   "flags/de.gif"            the graphics file "/graphics/flags/de.gif"
//   "/graphics/…"             a file below "www/graphics" of the working folder
//   "http://…", "https://…"   an outside address (any letter case), fetched once and cached, failures too
//   "/upload/<event>/<key>"   a file uploaded through a registration form or kiosk of this event; the
//                             event part may also name an event this one was copied from (the file
//                             came along with the copy and is read from this event's own uploads)
//   no "\" and no "/"         an event picture, kept in the event's settings ("ListPictures_" + name)
//   anything else             a folder picture: "my\…" the file owner's, "common\…" the shared folder
//                             below "UserData" of the data folder
// OpenPicture gives the same picture without holding it when it is large: an event picture past
// kHeldPictureBytes is decoded into a temporary file as it arrives (and kept there by the cache), a
// file on disk is opened; the bytes are then read a piece at a time (Picture::Source).
// Delete, Info, GetThumbnail and GetPictureEtag take a name as a folder picture exactly when it holds
// a "\". Event pictures carry a change number ("PictureModID_" + name) that versions the client's cache
// and is their ETag. A Command keeps no state of its own; any number of requests use it at once.
//
//   pictures::Command pics(client, {.dataPath = dataPath, .eventID = "1234"});
//   auto logo = pics.GetPicture("logo.png");               // shared bytes, or 404 "picture logo.png not found"
//   auto big = pics.OpenPicture("poster.bmp");             // big->Source() streams it, big->size bytes
//   auto thumb = pics.GetThumbnail("common\\bg.jpg", 100, 110);   // PNG
//   auto name = pics.AddUpload("Passport.jpg", bytes);     // "/upload/1234/Q7ZK2M0A1B"
//   genpdf::NewCreator(pics.Loader(), fontLoader);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace lib::qelbase::qelclient {
class QELClient;
}
namespace lib::qelbase::job {
class ByteSource;
}

namespace tavro::event::pictures {

using lib::log::errors::Error;
using lib::log::errors::Result;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;
// A picture's bytes, shared with the client's cache: never changed by anybody.
using Bytes = std::shared_ptr<const std::string>;

// Event pictures up to this many bytes are held in memory (and by the cache); larger ones are kept in a
// file.
inline constexpr std::size_t kHeldPictureBytes = 1048576;
// Outside pictures larger than this fail with 422.
inline constexpr std::size_t kMaxOutsideBytes = 20u << 20;
// Uploaded photographs larger than this are scaled to fit kUploadBox x kUploadBox before they are kept.
inline constexpr std::size_t kUploadScaleAbove = 1048576;
inline constexpr int kUploadBox = 1920;
// The thumbnail size that is also kept in the event's settings.
inline constexpr std::int64_t kStoredThumbWidth = 100;
inline constexpr std::int64_t kStoredThumbHeight = 110;

struct Options {
    std::string dataPath{};  // the web server's data folder, holding "UserData" and "RegUpload"
    std::string eventID{};
    std::string workDir{};  // the folder holding "www"; "" for the process's working folder
    // The outside fetch: the address check of every address and redirect target (the outbound check
    // by default; it returns the host or why not) and the guard put on each curl handle, which checks
    // every connection (GuardCurl by default). Tests put loopback stand-ins on an allow-list here.
    std::function<Result<std::string>(std::string_view url)> checkURL{};
    std::function<void(void* curl)> guardCurl{};
    std::chrono::milliseconds fetchTimeout{10000};
    std::size_t maxFetchBytes = kMaxOutsideBytes;
};

// What UploadFileMetadata reports of an upload.
struct UploadMetadata {
    std::string fileName;     // as given at upload
    std::string extension;    // lower case, without "."; "" when none
    std::string contentType;  // sniffed from the first 512 bytes, without parameters
};

// A picture as it is read back: its bytes held, or a file holding them (from offset on), which is read
// a piece at a time and never held whole.
struct Picture {
    Bytes bytes{};                       // the bytes when held; else null
    int fd = -1;                         // else the open file's descriptor,
    std::shared_ptr<const void> file{};  // which this keeps open
    std::uint64_t offset = 0;
    std::uint64_t size = 0;  // the picture's bytes
    // Returns a source of the bytes from the first.
    std::unique_ptr<lib::qelbase::job::ByteSource> Source() const;
    // Returns the bytes in memory: the held ones, else read from the file (one copy).
    Result<Bytes> Load() const;
};

class Command {
public:
    Command(QELClientPtr client, Options options);
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Returns the bytes the name stands for (see above); errors carry 400, 404 or 422.
    virtual Result<Bytes> GetPicture(std::string_view name);
    // Returns the picture the name stands for, a large one not held (see above); GetPicture's errors.
    virtual Result<Picture> OpenPicture(std::string_view name);
    // Returns GetPicture as the picture loader of the PDF creators (a copy of the bytes); the Command
    // must outlive it.
    std::function<Result<std::string>(const std::string&)> Loader();
    // Stores an event picture (folder empty) with a new change number, or a folder picture into the
    // folder ("my\logos"); "filename invalid" for a folder picture's empty name or one with "\".
    // The bytes are taken, so that a large picture is held once.
    virtual Error AddPicture(std::string_view name, std::string_view folder, std::string bytes);
    // Returns the event's picture names (folder empty), else the folder's entries: sub-folders first,
    // each group sorted; a folder that cannot be read lists nothing.
    virtual Result<std::vector<std::string>> Names(std::string_view folder);
    // Deletes the picture with its derived settings; a missing event picture is the server's error.
    virtual Error Delete(std::string_view name);
    // Returns "width;height;bytes" ("0;0;bytes" for what is no raster image), kept for event pictures.
    virtual Result<std::string> Info(std::string_view name);
    // Returns the picture fitted into width x height as PNG (PDF pages rendered, SVG as it is); 400
    // "format not supported for thumbnail creation" for other names.
    virtual Result<std::string> GetThumbnail(std::string_view name, std::int64_t width, std::int64_t height);
    // Returns "data:" type ";base64," and the picture's bytes.
    virtual Result<std::string> GetDataURL(std::string_view name);
    // Returns the picture's ETag: the change number, a folder file's modification time
    // (YYYYMMDDhhmmss, local) or today's local date (YYYYMMDD) for outside addresses and uploads.
    virtual Result<std::string> GetPictureEtag(std::string_view name);
    // Keeps an uploaded file (large photographs scaled first) and returns its public name; 400 "error
    // downsizing image", 500 "error saving file".
    virtual Result<std::string> AddUpload(std::string_view fileName, std::string_view bytes);
    // Returns the file name given with the upload of the key; 400 "no fkey given" / "fkey invalid",
    // 404 "file not found".
    virtual Result<std::string> UploadOrgFilename(std::string_view key);
    // Returns name, extension and sniffed content type of the upload; 400 "file is empty".
    virtual Result<UploadMetadata> UploadFileMetadata(std::string_view key);
    // Returns the bytes the event's uploads take on disk (0 for none), for the organiser.
    virtual Result<std::uint64_t> UploadBytes();

protected:
    // For test doubles of the features that use pictures: no event, the default checks.
    Command();

private:
    Result<Picture> eventPicture(std::string_view name);
    Result<Picture> fetchEventPicture(std::string_view name);
    Result<Picture> graphicsFile(std::string_view rest);
    Result<Bytes> outside(std::string_view url);
    Result<Picture> uploaded(std::string_view name);
    Result<Picture> folderPicture(std::string_view name);
    Result<std::string> realFileName(std::string_view name);
    Result<std::int64_t> getPicModID(std::string_view name);
    Result<std::string> pictureThumb(std::string_view name, std::int64_t width, std::int64_t height);
    Result<std::string> folderThumb(std::string_view name, std::int64_t width, std::int64_t height);
    std::string uploadPath(std::string_view key) const;

    QELClientPtr client_;
    Options o_;
};

// Returns whether the name ends (in any letter case) in .jpg, .jpeg, .bmp, .png, .tiff, .tif or .gif.
bool isImage(std::string_view name);

// Returns the picture's bytes as a "data:" URL, the type from the name's extension (GetDataURL's form).
std::string DataURL(std::string_view name, std::string_view bytes);

// Returns the image (PNG, JPEG, GIF, BMP, TIFF or ICO) fitted into width x height by nearest-neighbour
// sampling as PNG at the best compression; 422 for what cannot be read or is above 50 Mpx.
Result<std::string> createImageThumb(std::string_view bytes, std::int64_t width, std::int64_t height);

// Copies the uploads of one event to another of the data folder (an event copied to a new ID keeps
// its participants' "/upload/<old ID>/<key>" values, which the copy then reads from its own uploads)
// and records the source's ID, and the IDs the source was copied from, as IDs the target's upload
// values may carry. Files the target has already are kept; no uploads is no error. 400 for an event
// ID other than letters and digits, the system's error when a file cannot be copied or recorded.
Error CopyUploads(const std::string& dataPath, std::string_view fromEventID, std::string_view toEventID);

// Returns the bytes of a stored picture value: standard base64, else the legacy escaped form (byte 1
// for 0, "\1" for 1, "\\" for "\", after conversion to Windows-1252).
std::string pictureDecode(std::string_view stored);

}  // namespace tavro::event::pictures
