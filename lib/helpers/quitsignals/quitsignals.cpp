#include "lib/helpers/quitsignals/quitsignals.h"

#include <pthread.h>

#include <thread>

namespace lib::helpers::quitsignals {

namespace {

// A handler rather than SIG_IGN: an ignored signal stays ignored across exec, a handled one does not.
void onBrokenPipe(int) {}

}  // namespace

sigset_t BlockQuitSignals() {
    struct sigaction pipe {};
    pipe.sa_handler = onBrokenPipe;
    pipe.sa_flags = SA_RESTART;
    sigemptyset(&pipe.sa_mask);
    sigaction(SIGPIPE, &pipe, nullptr);
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

void ReadSignals(sigset_t signals, channel::Channel<int>& queue) {
    std::thread([signals, &queue] {
        for (;;) {
            int sig = 0;
            if (sigwait(&signals, &sig) == 0) (void)queue.TrySend(sig);
        }
    }).detach();
}

}  // namespace lib::helpers::quitsignals
