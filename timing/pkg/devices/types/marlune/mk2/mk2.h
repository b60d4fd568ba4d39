// mk2: the backend of the USB tag reader, the part that talks to the reader itself.
//
// TagReader is what the device side calls. NewTagReader makes the backend of this system: here, as on
// every system without access to USB human-interface devices, the form in which every operation fails
// with "not implemented for this os", so no reader is ever found. Tests install a maker of their own.
//
//   auto reader = mk2::NewTagReader();
//   if (auto err = reader->Connect()) return err;        // "not implemented for this os"
//   std::stop_source stop;
//   auto scans = reader->GetScanChannel(stop.get_token());
//   while (auto tag = (*scans)->Receive()) Use(tag->TranspCode);   // ends once stop is requested
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "devices/decoder/decoder.h"
#include "lib/helpers/channel/channel.h"
#include "lib/log/errors/errors.h"

namespace timing::devices::types::marlune::mk2 {

using ::lib::log::errors::Error;
using ::lib::log::errors::Result;

// An action of the reader (beep, light), one byte.
using ReaderAction = std::uint8_t;
// A raw command of the reader, one byte.
using Command = std::uint8_t;
// The scanned tags, one record each; the backend closes it once the scan's stop is requested.
using ScanQueue = ::lib::helpers::channel::Channel<::devices::decoder::Passing>;

// The error text of every operation of the unsupported form.
inline constexpr std::string_view kNotImplemented = "not implemented for this os";

class TagReader {
public:
    virtual ~TagReader() = default;
    // Opens the reader.
    virtual Error Connect() = 0;
    // Releases the reader opened by Connect.
    virtual Error Disconnect() = 0;
    // Makes the reader do one action.
    virtual Error DoReaderAction(ReaderAction action) = 0;
    // Opens the reader for a scan by itself and returns the queue of scanned tags; when stop is
    // requested it closes the queue and releases the reader.
    virtual Result<std::shared_ptr<ScanQueue>> GetScanChannel(std::stop_token stop) = 0;
    // Returns the reader's serial number.
    virtual Result<std::string> GetSerialNumber() = 0;
    // Sends a raw command with its data; returns the reader's answer bytes.
    virtual Result<std::vector<std::uint8_t>> SendCommand(Command command, std::span<const std::uint8_t> data) = 0;
};

// The backend of systems without reader support: every operation fails with kNotImplemented.
class Unsupported final : public TagReader {
public:
    Error Connect() override;
    Error Disconnect() override;
    Error DoReaderAction(ReaderAction action) override;
    Result<std::shared_ptr<ScanQueue>> GetScanChannel(std::stop_token stop) override;
    Result<std::string> GetSerialNumber() override;
    Result<std::vector<std::uint8_t>> SendCommand(Command command, std::span<const std::uint8_t> data) override;
};

// Returns a new backend of this system (Unsupported unless a test installed another maker).
std::shared_ptr<TagReader> NewTagReader();

// Makes backends; tests install one whose scan queue they feed.
using Factory = std::function<std::shared_ptr<TagReader>()>;
// Installs the maker of backends (empty: the system's); returns the one before.
Factory SetFactory(Factory factory);

}  // namespace timing::devices::types::marlune::mk2
