// ptymodem: preloaded into a program under test (LD_PRELOAD), it gives pseudo-terminals the modem
// lines a USB serial adapter has. Pseudo-terminals refuse TIOCMGET and TIOCMSET (ENOTTY), so a port
// layer that switches DTR off at open would close such a port again; with this library a program
// started on an emulated device opens it as it opens real hardware. The lines DTR and RTS are kept
// per descriptor and looped back as a null-modem cable does (DTR to DSR and DCD, RTS to CTS); every
// other call, and every descriptor that is no pseudo-terminal, goes to the system unchanged.
// Tests only: it is never linked into a program.
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

constexpr int kFDs = 4096;
// The output lines of each descriptor; kSeen marks one that was set, the others have both lines on,
// as a port just opened has.
std::atomic<int> lines[kFDs];
constexpr int kSeen = 1 << 30;

IoctlFn next() {
    static const IoctlFn fn = reinterpret_cast<IoctlFn>(::dlsym(RTLD_NEXT, "ioctl"));
    return fn;
}

// Unix98 pseudo-terminal slaves have the majors 136 to 143.
bool isPty(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

int looped(int out) {
    int bits = out & (TIOCM_DTR | TIOCM_RTS);
    if (out & TIOCM_DTR) bits |= TIOCM_DSR | TIOCM_CAR;
    if (out & TIOCM_RTS) bits |= TIOCM_CTS;
    return bits;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    const bool modem = request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    if (!modem || fd < 0 || fd >= kFDs || arg == nullptr) return next()(fd, request, arg);
    const int rc = next()(fd, request, arg);
    if (rc == 0 || errno != ENOTTY || !isPty(fd)) return rc;
    int cur = lines[fd].load();
    if (!(cur & kSeen)) cur = kSeen | TIOCM_DTR | TIOCM_RTS;
    int* bits = static_cast<int*>(arg);
    switch (request) {
        case TIOCMGET:
            *bits = looped(cur);
            return 0;
        case TIOCMSET:
            cur = kSeen | (*bits & (TIOCM_DTR | TIOCM_RTS));
            break;
        case TIOCMBIS:
            cur |= *bits & (TIOCM_DTR | TIOCM_RTS);
            break;
        case TIOCMBIC:
            cur &= ~(*bits & (TIOCM_DTR | TIOCM_RTS));
            break;
    }
    lines[fd].store(cur);
    return 0;
}
