// A library for LD_PRELOAD that slows every walk of the loaded libraries:
// each call of a dl_iterate_phdr callback waits LEDGRA_SLOW_WALK_MS
// milliseconds (20 without it) before it runs. The loader holds its list's
// lock for the whole walk, so a walk made slow keeps that lock long enough
// for the libraries other threads load meanwhile to wait on it: start-up is
// then tried with their loading inside the walk, as on a loaded machine,
// rather than next to it.
//
// LEDGRA_SLOW_WALK_MARK, when set, names a file made once the first walk of
// a thread other than the process's first is under way, so that a test can
// act during that walk without guessing its time.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

using Callback = int (*)(dl_phdr_info*, std::size_t, void*);
using Walk = int (*)(Callback, void*);

struct Call {
    Callback callback;
    void* data;
    const char* mark;  // made before the first library's turn, when set
};

long delay_ms() {
    static const long ms = [] {
        const char* text = std::getenv("LEDGRA_SLOW_WALK_MS");
        return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : 20L;
    }();
    return ms;
}

std::atomic<bool> marked{false};

const char* mark_for_this_walk() {
    const char* mark = std::getenv("LEDGRA_SLOW_WALK_MARK");
    if (mark == nullptr || *mark == '\0' || gettid() == getpid() || marked.exchange(true)) {
        return nullptr;
    }
    return mark;
}

int slowed(dl_phdr_info* info, std::size_t size, void* data) {
    auto* call = static_cast<Call*>(data);
    if (call->mark != nullptr) {
        const int fd = open(call->mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
        call->mark = nullptr;
    }
    const long ms = delay_ms();
    timespec left{.tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return call->callback(info, size, call->data);
}

// The walk this one stands in front of (the C library's), looked up as this
// library is loaded, or by the first walk if one comes before that.
std::atomic<Walk> next_walk{nullptr};

Walk next() {
    Walk walk = next_walk.load();
    if (walk == nullptr) {
        walk = reinterpret_cast<Walk>(dlsym(RTLD_NEXT, "dl_iterate_phdr"));
        next_walk.store(walk);
    }
    return walk;
}

__attribute__((constructor)) void look_up_the_walk() {
    (void)next();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int dl_iterate_phdr(Callback callback,
                                                                      void* data) {
    Call call{callback, data, mark_for_this_walk()};
    return next()(slowed, &call);
}
