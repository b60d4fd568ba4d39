// learning: how participant changes teach the reference data. A changed first name or sex feeds
// the first-name counters, a changed address the postcode and city data; the write job only queues
// the entry, and one worker thread per kind hands the entries to the reference data in the order
// queued, so that no job waits for the reference data's storage. The two processors exist once per
// program and are shared by all open events; errors of the reference data are ignored.
//
//   NameProcessor().Add({.Firstname = "Anna", .Sex = "f"});
//   AddressProcessor().Add({.ZIP = "70173", .City = "Stuttgart", .Country = "DE"});
//   StopLearning();   // at shutdown, before the reference data saves what it learned
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qelserver::events::memdb::participants {

struct NameEntry {
    std::string Firstname{};
    std::string Sex{};
};

struct AddressEntry {
    std::string ZIP{};
    std::string City{};
    std::string Country{};  // as the participant's Country holds it: a code, name or number
};

// A first-in first-out queue drained by one worker thread, started by the first Add.
template <class Entry>
class Processor {
public:
    using Handler = std::function<void(const Entry&)>;
    using Filter = std::function<bool(const Entry&)>;

    // A processor that hands each entry to handle; accept (when given) decides which entries Add
    // queues at all.
    explicit Processor(Handler handle, Filter accept = {});
    ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Queues the entry (unless the filter refuses it, or the processor is stopped) and starts the
    // worker when none runs. Returns at once.
    void Add(Entry entry);
    // Returns once every entry queued so far has been handled (or dropped by Stop).
    void Flush();
    // Stops the worker after the entry in hand; what is still queued is dropped, and later entries
    // are not taken.
    void Stop();

private:
    void run(std::stop_token stop);

    Handler handle_;
    Filter accept_;
    std::mutex mux_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<Entry> toProcess_;
    bool busy_ = false;
    bool stopped_ = false;
    std::jthread worker_;
};

// Teach the reference data one entry: SetSex of the first name and sex; for an address whose
// country is known (ISO number above 0) with ZIP and city both given, SetZipAndCity.
void LearnName(const NameEntry& entry);
void LearnAddress(const AddressEntry& entry);

// Returns whether an address is queued at all: not when its city contains "@".
bool AddressLearnable(const AddressEntry& entry);

// Return the program's processors: names through LearnName, addresses through LearnAddress
// (only those AddressLearnable accepts).
Processor<NameEntry>& NameProcessor();
Processor<AddressEntry>& AddressProcessor();
// Stops both program processors.
void StopLearning();

}  // namespace qelserver::events::memdb::participants
