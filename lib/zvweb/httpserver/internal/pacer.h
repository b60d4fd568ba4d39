// pacer: the I/O thread that sends what handlers left for slow clients (the rest of an answer, then the
// connection goes on) and answers dripped piece by piece (then it closes), without a thread each.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/zvweb/httpserver/internal/conn.h"
#include "lib/zvweb/httpserver/internal/wakeup.h"

namespace lib::zvweb::httpserver::internal {

// Sends what handlers left for the I/O side, all on one thread: the rest of an answer a slow client
// has not taken yet (then the connection goes on), and answers handed over with Drip (then it
// closes). A connection waiting here holds no thread of its own.
class Pacer {
public:
    struct Entry {
        Conn* conn = nullptr;
        // Drip: the pieces and how often; none: only what is pending, then the connection goes on.
        std::chrono::milliseconds every{};
        std::function<bool(std::string&)> next;
        bool chunked = false;
        std::string pending;
        std::size_t sent = 0;  // of pending
        Clock::time_point due{};
        bool ending = false;
    };
    // Called with the connection once its entry ends: keep says it serves its next request.
    using Done = std::function<void(Conn*, bool keep)>;

    explicit Pacer(Done done) : done_(std::move(done)) {}
    ~Pacer();
    // Hands the entry to the I/O thread; when none can run, it ends broken at once.
    void Add(Entry e);
    // Ends every entry now, and every one added later.
    void CloseAll();

private:
    void run();
    void wait(int timeout);
    // Returns 1 while the entry goes on, 0 once it is sent, -1 when it failed.
    static int step(Entry& e, short revents, Clock::time_point now);

    Done done_;
    Wakeup wake_;
    std::mutex mu_;
    bool stopped_ = false, closing_ = false;
    std::vector<Entry> incoming_;
    std::thread thread_;
};

}  // namespace lib::zvweb::httpserver::internal
