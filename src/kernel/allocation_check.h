// The checked allocations of the per-image objects: every site that allocates for an
// input (an array's record, texture and host copy; a pyramid's or stack's table; the
// transform and the stacks themselves) goes through here, so that a caller can tell
// whether a whole set of objects was made (failures() unchanged across it) and tests
// can make any one of those allocations fail (failAt).
#pragma once

#include <new>
#include <utility>

namespace AllocationCheck {

// Whether the allocation about to be made must fail: true at the n-th checked
// allocation after failAt(n) (a test-only hook; never true otherwise). Counts the site.
bool failNow();
// Records an allocation that failed, injected or real.
void noteFailure();
// Allocations that have failed since the process started.
unsigned long failures();

// Test hook: the n-th checked allocation from now fails (n >= 1); 0 makes none fail.
// Either way the count of sites seen starts again from 0.
void failAt(long n);
// Checked allocations since the last failAt.
long sitesSeen();

// new T(args...) that returns null instead of throwing, through the hook, and notes a
// failure.
template <typename T, typename... Args>
T* make(Args&&... args) {
    T* object = failNow() ? nullptr : new (std::nothrow) T(std::forward<Args>(args)...);
    if (!object) noteFailure();
    return object;
}

// new T[count] in the same way.
template <typename T>
T* makeArray(long count) {
    T* table = failNow() ? nullptr : new (std::nothrow) T[count]();
    if (!table) noteFailure();
    return table;
}

}  // namespace AllocationCheck
