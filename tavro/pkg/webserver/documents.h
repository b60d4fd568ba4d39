// documents: the bound on documents made at once. A list PDF, a certificate set or a spreadsheet holds
// tens of megabytes while it is made; DocumentSlots lets a fixed number run and makes the others wait
// for a slot, each until its client leaves. A waiting document holds a handler thread, so the queue
// is bounded too: past it a document is refused at once (the route answers 503 with Retry-After)
// rather than taking the threads every other request needs.
//
//   DocumentSlots slots(4, 64);
//   auto held = slots.Acquire(r.stop);
//   if (held) { ...make the document...; }   // released with `held`
//   else if (held.Full()) { ...503...; }
#pragma once

#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <stop_token>

namespace tavro::webserver {

class DocumentSlots {
public:
    // A bound of `slots` documents at once (at least one), and of `waiting` more that wait for a
    // slot (0: none waits).
    explicit DocumentSlots(std::size_t slots, std::size_t waiting = std::numeric_limits<std::size_t>::max());
    DocumentSlots(const DocumentSlots&) = delete;
    DocumentSlots& operator=(const DocumentSlots&) = delete;

    // A slot held until the value goes; false when there is none: the client left, or the queue was full.
    class Held {
    public:
        Held() = default;
        Held(Held&& other) noexcept : owner_(other.owner_), full_(other.full_) { other.owner_ = nullptr; }
        Held& operator=(Held&&) = delete;
        ~Held();
        explicit operator bool() const { return owner_ != nullptr; }
        // Returns whether it was refused because the queue was full (not because its client left).
        bool Full() const { return full_; }

    private:
        friend class DocumentSlots;
        explicit Held(DocumentSlots* owner, bool full = false) : owner_(owner), full_(full) {}
        DocumentSlots* owner_ = nullptr;
        bool full_ = false;
    };

    // Waits for a free slot; returns it, an empty value once the stop token ends (the client left), or
    // a Full one at once when the queue holds its bound.
    Held Acquire(std::stop_token stop);
    // Returns the slots in use now.
    std::size_t InUse() const;
    // Returns the documents waiting for a slot now.
    std::size_t Waiting() const;

private:
    void release();

    const std::size_t slots_;
    const std::size_t waitingMost_;
    mutable std::mutex mu_;
    std::condition_variable_any freed_;
    std::size_t used_ = 0;
    std::size_t waiting_ = 0;
};

}  // namespace tavro::webserver
