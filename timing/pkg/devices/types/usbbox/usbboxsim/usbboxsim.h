// usbboxsim: a USB timing box on a pseudo-terminal, for tests of the USB box driver and of discovery.
// It answers every command of the box protocol from its state (a USB timing box with firmware 2.5 by
// default), can be given answers to use once, answer late or never, and be unplugged. RecordingPorts
// opens ports as recording ports, so DTR and RTS changes are kept with their times. Not for
// production code.
//
//   usbboxsim::RecordingPorts ports;                 // hwserial opens RecordingPorts while it lives
//   usbboxsim::Emulator box;
//   box.AddPassing("KX1234;1;3e8;3;46;25;15;0;0;1;0;0");
//   auto b = usbbox::New(box.Port(), usbbox::kKordala);
//   box.Once("PASSINGGET", {"COMMANDNOTEXISTING"});
//   ports.Last(box.Port())->Lines();                 // the DTR pulse of a clock setting
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serialio/serialiotest/serialiotest.h"
#include "timing/pkg/devices/types/usbbox/hwserial/hwserial.h"

namespace timing::devices::types::usbbox::usbboxsim {

// While it lives, hwserial opens every port as a serialiotest::RecordingPort.
class RecordingPorts {
public:
    RecordingPorts();
    ~RecordingPorts();
    RecordingPorts(const RecordingPorts&) = delete;
    RecordingPorts& operator=(const RecordingPorts&) = delete;

    // Returns the port opened last for the path (null when none was).
    std::shared_ptr<serialio::serialiotest::RecordingPort> Last(const std::string& path) const;
    // Returns how often the path was opened.
    int Opens(const std::string& path) const;

private:
    hwserial::Ports saved_;
    mutable std::mutex mu_;
    std::map<std::string, std::pair<std::shared_ptr<serialio::serialiotest::RecordingPort>, int>> opened_;
};

// A received command and when it came.
struct Received {
    std::string command;  // without the line feed
    std::chrono::steady_clock::time_point at;
};

class Emulator {
public:
    // Opens a pseudo-terminal and answers on its device side; throws when the system has none.
    Emulator();
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Returns the path of the port side.
    const std::string& Port() const { return pty_.PortPath(); }

    // ---- what the box reports ----
    // INFOGET;04: 0x28 a USB timing box (default), 0x1E a management box.
    void SetBoxType(std::int64_t v) { SetInfo(4, v); }
    // INFOGET;02: the firmware in tenths (0x19 default).
    void SetFirmware(std::int64_t v) { SetInfo(2, v); }
    // Set the value of an INFOGET or CONFGET index.
    void SetInfo(int index, std::int64_t v);
    void SetConf(int index, std::int64_t v);
    // Returns the value of a CONFGET index (changed by CONFSET).
    std::int64_t Conf(int index) const;
    // The word of INFOGET's first answer line ("INFOGET" by default).
    void SetInfoWord(std::string word);
    // The clock reference that EPOCHREFGET reports; tick 0: none (the default is 1 s after the epoch at tick 1).
    void SetEpochRef(std::int64_t seconds, std::uint64_t tick);
    // The tick the box reports after EPOCHREFSET.
    void SetTickAtSet(std::uint64_t tick);
    // The tick TIMESTAMPGET reports.
    void SetTick(std::uint64_t tick);
    // The lines after "BEACONGET;00" and the count line.
    void SetBeacons(std::vector<std::string> lines);

    // ---- passing memory ----
    // The number the next stored passing gets (0 at start, or one above the last stored).
    void SetNextNumber(std::int64_t no);
    // Stores a passing line under the next number; returns that number.
    std::int64_t AddPassing(std::string line);
    // Stores or replaces the line of a number.
    void SetPassing(std::int64_t no, std::string line);
    // Forgets the stored passings below the number.
    void DropBelow(std::int64_t no);
    // At most this many passings per PASSINGGET answer (10 at start).
    void SetBatch(int n);
    // Keeps no passing the reader has moved past: a PASSINGGET for n forgets every passing below n,
    // as a device that cannot send a passing again once it was read (off at start).
    void SetForgetful(bool on);

    // ---- faults ----
    // Answers the next command beginning with prefix with these lines instead (none: no answer); several
    // calls queue in order.
    void Once(const std::string& prefix, std::vector<std::string> lines);
    // Answers commands beginning with prefix only after the delay.
    void SetDelay(const std::string& prefix, std::chrono::milliseconds delay);
    // Answers nothing at all while on.
    void SetSilent(bool silent);
    // Closes the device side: the port side reads an error, as of a box unplugged.
    void Unplug();

    // ---- what it received ----
    std::vector<Received> Commands() const;
    // Returns how many received commands begin with the prefix.
    int Count(const std::string& prefix) const;
    // Returns the received commands that begin with the prefix, in order.
    std::vector<std::string> CommandsWith(const std::string& prefix) const;
    void ClearCommands();

private:
    void serve(std::stop_token stop);
    std::vector<std::string> answer(const std::string& cmd);
    std::vector<std::string> passingGet(std::int64_t n);

    serialio::serialiotest::PtyPair pty_;
    mutable std::mutex mu_;
    std::map<int, std::int64_t> info_;
    std::map<int, std::int64_t> conf_;
    std::string infoWord_ = "INFOGET";
    std::int64_t epochSeconds_ = 1;
    std::uint64_t epochTick_ = 1;
    std::uint64_t tickAtSet_ = 5;
    std::uint64_t tick_ = 1000;
    std::vector<std::string> beacons_;
    std::map<std::int64_t, std::string> memory_;
    std::int64_t nextNumber_ = 0;
    int batch_ = 10;
    bool forgetful_ = false;
    std::deque<std::pair<std::string, std::vector<std::string>>> once_;
    std::map<std::string, std::chrono::milliseconds> delays_;
    bool silent_ = false;
    bool unplug_ = false;
    bool masterClosed_ = false;
    std::condition_variable unplugged_;
    std::vector<Received> received_;
    std::jthread server_;
};

}  // namespace timing::devices::types::usbbox::usbboxsim
