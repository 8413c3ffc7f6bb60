// The processor time of the whole process, for benchmarks whose work runs
// on several threads: on a busy machine it says more than the wall time.
#pragma once

#include <sys/resource.h>

namespace bench {

// User and system time of every thread of the process so far, in seconds.
inline double cpu_seconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace bench
