#include "qelserver/pkg/events/memdb/participants/learning.h"

#include "lib/helpers/rpanic/rpanic.h"
#include "lib/information/information.h"

namespace qelserver::events::memdb::participants {

template <class Entry>
Processor<Entry>::Processor(Handler handle, Filter accept) : handle_(std::move(handle)), accept_(std::move(accept)) {}

template <class Entry>
Processor<Entry>::~Processor() {
    Stop();
}

template <class Entry>
void Processor<Entry>::Add(Entry entry) {
    if (accept_ && !accept_(entry)) return;
    std::lock_guard lock(mux_);
    if (stopped_) return;
    toProcess_.push_back(std::move(entry));
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
    // A busy worker, or one already woken for an earlier entry, looks at the queue again by itself: a
    // bulk import wakes it once, not once per participant.
    if (toProcess_.size() == 1 && !busy_) wake_.notify_one();
}

template <class Entry>
void Processor<Entry>::Flush() {
    std::unique_lock lock(mux_);
    idle_.wait(lock, [this] { return toProcess_.empty() && !busy_; });
}

template <class Entry>
void Processor<Entry>::Stop() {
    std::jthread worker;
    {
        std::lock_guard lock(mux_);
        stopped_ = true;
        toProcess_.clear();
        worker = std::move(worker_);
    }
    if (worker.joinable()) {
        worker.request_stop();
        worker.join();
    }
    idle_.notify_all();
}

template <class Entry>
void Processor<Entry>::run(std::stop_token stop) {
    std::unique_lock lock(mux_);
    for (;;) {
        busy_ = false;
        if (toProcess_.empty()) idle_.notify_all();
        if (!wake_.wait(lock, stop, [this] { return !toProcess_.empty(); })) return;
        Entry entry = std::move(toProcess_.front());
        toProcess_.pop_front();
        busy_ = true;
        lock.unlock();
        // The reference data's own lock orders its writes; the queue is free meanwhile.
        lib::helpers::rpanic::Handler("participant learning", [&] { handle_(entry); });
        lock.lock();
    }
}

template class Processor<NameEntry>;
template class Processor<AddressEntry>;

void LearnName(const NameEntry& entry) { (void)lib::information::SetSex(entry.Firstname, entry.Sex); }

void LearnAddress(const AddressEntry& entry) {
    if (entry.ZIP.empty() || entry.City.empty()) return;
    const lib::information::Country* country = lib::information::FindCountry(entry.Country);
    if (country == nullptr || country->IsoNo <= 0) return;
    (void)lib::information::SetZipAndCity(entry.ZIP, entry.City, country->IsoNo);
}

bool AddressLearnable(const AddressEntry& entry) { return entry.City.find('@') == std::string::npos; }

Processor<NameEntry>& NameProcessor() {
    static Processor<NameEntry> names(LearnName);
    return names;
}

Processor<AddressEntry>& AddressProcessor() {
    static Processor<AddressEntry> addresses(LearnAddress, AddressLearnable);
    return addresses;
}

void StopLearning() {
    NameProcessor().Stop();
    AddressProcessor().Stop();
}

}  // namespace qelserver::events::memdb::participants
