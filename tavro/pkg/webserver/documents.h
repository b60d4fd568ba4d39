// documents: the bound on documents made at once. A list PDF, a certificate set or a spreadsheet holds
// tens of megabytes while it is made; DocumentSlots lets a fixed number run and makes the others wait
// for a slot, each until its client leaves.
//
//   DocumentSlots slots(4);
//   if (auto held = slots.Acquire(r.stop)) { ...make the document...; }   // released with `held`
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace tavro::webserver {

class DocumentSlots {
public:
    // A bound of `slots` documents at once (at least one).
    explicit DocumentSlots(std::size_t slots);
    DocumentSlots(const DocumentSlots&) = delete;
    DocumentSlots& operator=(const DocumentSlots&) = delete;

    // A slot held until the value goes; false when the wait ended without one.
    class Held {
    public:
        Held() = default;
        Held(Held&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Held& operator=(Held&&) = delete;
        ~Held();
        explicit operator bool() const { return owner_ != nullptr; }

    private:
        friend class DocumentSlots;
        explicit Held(DocumentSlots* owner) : owner_(owner) {}
        DocumentSlots* owner_ = nullptr;
    };

    // Waits for a free slot; returns it, or an empty value once the stop token ends (the client left).
    Held Acquire(std::stop_token stop);
    // Returns the slots in use now.
    std::size_t InUse() const;

private:
    void release();

    const std::size_t slots_;
    mutable std::mutex mu_;
    std::condition_variable_any freed_;
    std::size_t used_ = 0;
};

}  // namespace tavro::webserver
