// decodegate: the memory the pictures being decoded for thumbnails at once take together. A decode
// reserves what it will hold before it starts and waits while the others hold too much, so that many
// thumbnails asked at once cost no more than the gate's total; one that cannot fit in time is refused.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lib::helpers::internal {

class DecodeGate {
public:
    DecodeGate(std::uint64_t total, std::chrono::milliseconds wait) : total_(total), wait_(wait) {}
    // Returns the gate every thumbnail of the process goes through.
    static DecodeGate& Process();

    // Waits until the bytes fit beside those reserved, at most the gate's wait; false when they did not.
    bool Reserve(std::uint64_t bytes) { return Reserve(bytes, wait_); }
    // Waits as Reserve does, at most the given wait.
    bool Reserve(std::uint64_t bytes, std::chrono::milliseconds wait);
    void Release(std::uint64_t bytes);

    // A reservation let go with the value.
    class Held {
    public:
        Held(DecodeGate& gate, std::uint64_t bytes) : Held(gate, bytes, gate.wait_) {}
        Held(DecodeGate& gate, std::uint64_t bytes, std::chrono::milliseconds wait)
            : gate_(gate), bytes_(gate.Reserve(bytes, wait) ? bytes : 0), ok_(bytes_ == bytes) {}
        ~Held() {
            if (bytes_ != 0) gate_.Release(bytes_);
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        explicit operator bool() const { return ok_; }

    private:
        DecodeGate& gate_;
        std::uint64_t bytes_;
        bool ok_;
    };

private:
    const std::uint64_t total_;
    const std::chrono::milliseconds wait_;
    std::mutex mu_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0;
};

}  // namespace lib::helpers::internal
