// Where a link resumes when the decoder went on without it: a new file started while the program was
// away, or a memory wiped and counting from 1 again in the same file.
#include <fmt/format.h>

#include <algorithm>

#include "lib/log/log.h"
#include "timing/pkg/devices/types/decoder/decoder.h"
#include "timing/pkg/devices/types/decoder/internal/internal.h"

namespace timing::devices::types::decoder {

namespace errors = ::lib::log::errors;

Result<Decoder::Owed> Decoder::owedByFiles(FileIndex after, std::int64_t current) {
    auto files = Files();
    if (!files) return std::unexpected(files.error());
    std::sort(files->begin(), files->end(),
              [](const ::devices::File& a, const ::devices::File& b) { return a.FileNumber < b.FileNumber; });
    Owed out;
    for (const ::devices::File& f : *files) {
        if (f.FileNumber < after.FileNo || f.FileNumber >= current) continue;
        const bool saved = f.FileNumber == after.FileNo;
        if (saved) out.savedFileListed = true;
        const std::int64_t from = saved ? after.PassingNo : 0;
        // The list names each file's last passing: a file that holds nothing after the place is not fetched.
        if (f.Count <= from) continue;
        auto body = File(f.FileNumber);
        if (!body) return std::unexpected(body.error());
        ++out.files;
        std::string_view rest = *body;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty()) continue;
            std::string_view why;
            auto p = parsePushed(line, &why, f.FileNumber);
            if (!p) {
                link_.LeftOut(why.ends_with(": ") ? why.substr(0, why.size() - 2) : why, line);
                continue;
            }
            if (p->passing.FileNo != f.FileNumber || p->passing.PassingNo <= from) continue;
            out.passings.push_back(std::move(p->passing));
        }
    }
    std::stable_sort(out.passings.begin(), out.passings.end(),
                     [](const eventmodel::Passing& a, const eventmodel::Passing& b) {
                         return a.FileNo != b.FileNo ? a.FileNo < b.FileNo : a.PassingNo < b.PassingNo;
                     });
    return out;
}

void Decoder::catchUp() {
    // Push mode is off on the new connection: what the decoder counts now is all it holds, and it
    // counts every passing it pushed.
    auto counted = readCount();
    if (!counted) {
        lib::log::Debug().DeviceID(ip_).Err(counted.error(), "decoder count not read after a reconnect");
        return;
    }
    std::vector<FileIndex> restarted;
    std::optional<FileIndex> behind;  // the lowest place of a stream in an earlier file
    {
        std::lock_guard lock(streamsMu_);
        for (Stream* s : streams_) {
            // The place a resume would start after: a passing pushed past a gap the decoder never filled
            // does not count.
            const auto limit = s->core_.ResumeLimit();
            if (!limit) continue;
            if (limit->FileNo != 0 && limit->FileNo < counted->FileNo) {
                if (!behind || Later(*behind, *limit) == *behind) behind = limit;
            } else if (limit->FileNo == counted->FileNo && limit->PassingNo > counted->PassingNo) {
                restarted.push_back(*limit);
                s->core_.Reset({counted->FileNo, 0}, false);
            }
        }
    }
    for (const FileIndex& at : restarted) {
        lib::log::Warn().DeviceID(ip_).Msgf(
            "decoder %s counts %d passings in file %d, below the link's place (passing %d): taken as starting "
            "again, its passings from 1",
            ip_, counted->PassingNo, counted->FileNo, at.PassingNo);
    }
    if (!behind) return;
    // A new file started while the link was down: what the earlier ones hold past the place is not pushed.
    auto owed = owedByFiles(*behind, counted->FileNo);
    if (!owed) {
        lib::log::Warn().DeviceID(ip_).Err(owed.error(),
                                           fmt::format("decoder {} started file {} while its link was "
                                                       "down; what file {} held after passing {} could "
                                                       "not be fetched",
                                                       ip_, counted->FileNo, behind->FileNo, behind->PassingNo));
        return;
    }
    {
        std::lock_guard lock(streamsMu_);
        const FileIndex known = Later(*counted, {highestFile_, highestNo_});
        for (Stream* s : streams_) {
            if (s->core_.Position().FileNo >= counted->FileNo) continue;
            for (const eventmodel::Passing& p : owed->passings) (void)s->core_.Offer(eventmodel::Passing(p), known);
        }
    }
    lib::log::Info().DeviceID(ip_).Msg(
        fmt::format("decoder {} started file {} while its link was down: {} passings after passing {} of file {} "
                    "fetched from its files",
                    ip_, counted->FileNo, owed->passings.size(), behind->PassingNo, behind->FileNo));
}

Error Stream::Continue(std::int64_t fileNo, std::int64_t passingNo) {
    if (device_->Protocol() < internal::kMinStreamProtocol) return errors::New(std::string(internal::kOldProtocol));
    // Where the decoder stands now, not at its last poll: it may have gone on while the link was away.
    auto now = device_->currentPlace();
    if (!now) return now.error();
    const types::FileIndex saved{fileNo, passingNo};
    const std::string& name = device_->Name();
    if (fileNo == now->FileNo && passingNo <= now->PassingNo) return begin(saved, passingNo);
    if (fileNo < now->FileNo) {
        auto owed = device_->owedByFiles(saved, now->FileNo);
        if (!owed) return owed.error();
        const std::size_t count = owed->passings.size();
        if (auto err = begin(saved, 1, std::move(owed->passings))) return err;
        std::string what =
            fmt::format("{} passings fetched from {} earlier file{}", count, owed->files, owed->files == 1 ? "" : "s");
        if (!owed->savedFileListed) what += fmt::format(", file {} is no longer on the decoder", fileNo);
        lib::log::Info().DeviceID(name).Msg(
            fmt::format("decoder {} started file {} while the link was away (after passing {} of file {}): {}; the "
                        "link goes on from passing 1 of file {}",
                        name, now->FileNo, passingNo, fileNo, what, now->FileNo));
        return {};
    }
    // Fewer passings than the link took, or an earlier file: the decoder started again.
    if (auto err = begin({now->FileNo, 0}, 1)) return err;
    lib::log::Warn().DeviceID(name).Msg(fmt::format(
        "decoder {} counts {} passings in file {}, below the link's place (passing {} of file {}): taken as "
        "starting again, its passings from 1",
        name, now->PassingNo, now->FileNo, passingNo, fileNo));
    return {};
}

}  // namespace timing::devices::types::decoder
