// The failure count and the test hook of the checked allocations. Single-threaded, as
// everything that allocates for an input runs on the processing thread.
#include "kernel/allocation_check.h"

namespace AllocationCheck {
namespace {
unsigned long failed = 0;
long failingSite = 0;  // 0: none
long seen = 0;
}  // namespace

bool failNow() {
    ++seen;
    return failingSite > 0 && seen == failingSite;
}

void noteFailure() { ++failed; }

unsigned long failures() { return failed; }

void failAt(long n) {
    failingSite = n > 0 ? n : 0;
    seen = 0;
}

long sitesSeen() { return seen; }

}  // namespace AllocationCheck
