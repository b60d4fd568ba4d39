// list: the device list of one user of the device registry: devices by name, and a sweep that closes
// and drops the devices that have expired.
//
//   list::List devices;                               // sweeps every 5 s
//   devices.AddItem(decoder);                         // replaces a device of that name, without closing it
//   for (auto& d : devices.Get()) Show(d->Name());     // expired devices left out
//   auto d = devices.GetByName("192.168.1.20");       // expired ones found too
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/helpers/dofrequently/dofrequently.h"
#include "timing/pkg/devices/types/types.h"

namespace timing::devices::list {

struct Options {
    // Pause between expiry sweeps; 0: no periodic sweep (RemoveExpired runs only when called).
    std::chrono::nanoseconds sweepInterval = std::chrono::seconds(5);
};

class List {
public:
    explicit List(Options options = {});
    // Closes the list (see Close).
    ~List();
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    // Stores the device under its Name; a device of that name is replaced and not closed (callers look
    // the name up first). A closed list closes the device instead.
    void AddItem(std::shared_ptr<types::Device> device);
    // Removes the device of that name without closing it (the caller has stopped it).
    void RemoveItem(std::string_view name);
    // Returns the devices that have not expired, in no particular order.
    std::vector<std::shared_ptr<types::Device>> Get() const;
    // Returns the device of that name, expired or not; null when there is none.
    std::shared_ptr<types::Device> GetByName(std::string_view name) const;
    // Returns the number of devices, expired ones included.
    std::size_t Count() const;
    // Returns whether any device has a stream open.
    bool HasStreams() const;
    // The expiry sweep: closes and drops every device that has expired. A device whose stream started
    // after it was found expired stays.
    void RemoveExpired();
    // Stops the sweep, waiting for a running one, then closes and drops every device. Later calls do
    // nothing.
    void Close();

private:
    mutable std::shared_mutex itemsMux_;  // guards items_ and closed_
    std::map<std::string, std::shared_ptr<types::Device>, std::less<>> items_;
    bool closed_ = false;
    std::shared_ptr<::lib::helpers::dofrequently::DoFrequently> intRemove_;
};

}  // namespace timing::devices::list
