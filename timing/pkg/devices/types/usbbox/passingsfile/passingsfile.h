// passingsfile: the plain-text backup of the passings a USB box delivered, one file per box port and
// day of discovery, one line per passing, only ever appended.
//
// The folder is "timing" in the web server's per-user data folder (else the temporary folder), fixed
// at the first use; the file name is "<port name>_<yyyy-mm-dd>.txt", the date that of the writer's
// creation. Files are made 0600.
//
//   auto w = passingsfile::NewWriter("ttyUSB0");             // ".../timing/ttyUSB0_2024-05-04.txt"
//   if (!w) log(w.error());
//   (*w)->Write({entry});                                    // "12;ABC1234;2024-05-04;09:15:02.125;...\r\n"
//   (*w)->Close();                                            // the next Write opens it again
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/zone/zone.h"
#include "lib/log/errors/errors.h"

namespace timing::devices::types::usbbox::passingsfile {

using ::lib::log::errors::Error;
using ::lib::log::errors::Result;

// One line of the file, fields in line order.
struct Entry {
    std::int64_t PassingNo = 0;
    std::string BibTransponderCode{};
    std::string Date{};  // yyyy-mm-dd
    std::string Time{};  // hh:mm:ss.mmm
    std::string EventID{};
    std::int64_t Hits = 0;
    std::int64_t MaxRSSI = 0;
    std::string InternalData{};
    bool IsActive = false;
    std::uint8_t Channel = 0;
    std::uint8_t LoopID = 0;
    bool LoopOnly = false;
    std::int64_t WakeupCounter = 0;
    eventmodel::decimal::Decimal Battery{};
    std::int64_t Temperature = 0;
    std::int64_t InternalActiveData = 0;
    std::string BoxName{};
    std::int64_t FileNumber = 0;
    std::int64_t MaxRSSIAntenna = 0;
    std::string BoxID{};

    // Returns the line: the 20 fields joined by ";" (numbers in decimal, booleans 1 and 0, texts
    // unchanged), ended by CR LF.
    std::string String() const;
    // Appends the line to out.
    void AppendTo(std::string& out) const;
};

// Sets the folder of the backup files: "timing" in the web server's data folder, created 0700; the
// temporary folder (TMPDIR, else "/tmp") when there is none or it cannot be made. Returns the folder.
// Runs by itself at the first NewWriter; calling it again chooses anew.
std::string SetUpPassingFileDirectory();
// Returns the folder chosen ("" before the first choice).
std::string Directory();

// The backup file of one box. Write and Close may come from several tasks.
class Writer {
public:
    // Returns the full path of the file.
    const std::string& FileName() const { return fileName_; }
    // Appends the lines of the entries in order, opening the file when it is not open. A failed write
    // is tried once more on a reopened file; if that fails too, the error is returned and the entries
    // after it are not written.
    Error Write(const std::vector<Entry>& entries);
    // Closes the file if it is open; the next Write opens it again.
    void Close();

    explicit Writer(std::string fileName) : fileName_(std::move(fileName)) {}
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

private:
    Error writeLine(std::string_view line);

    const std::string fileName_;
    std::mutex mu_;
    int fd_ = -1;  // under mu_
};

// Returns a writer for the box whose port has this short name ("/" in it becomes "_"), dated by
// today's local date (now's).
// Checks that the file can be opened for appending ("failed to open the passing file '<path>'"); the
// writer holds it closed until the first Write.
Result<std::shared_ptr<Writer>> NewWriter(std::string_view baseName,
                                          const eventmodel::zone::Time& now = eventmodel::zone::Time::Now());

}  // namespace timing::devices::types::usbbox::passingsfile
