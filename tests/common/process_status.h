// One field of /proc/self/status, for tests and probes that watch their own process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testsupport {

// The number after "field:" in /proc/self/status (kilobytes for "VmSize", "VmRSS"; a
// count for "Threads"), or -1 when the file or the field cannot be read.
inline long processStatus(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::strtol(line + n + 1, nullptr, 10);
    std::fclose(f);
    return value;
}

}  // namespace testsupport
