/*
 * Bands pass from decoder to consumer in file order through counters under one mutex: the worker
 * raises decoded, the consumer raises released, and each notifies the other. Band b lives in slot
 * b % slotCount, so the worker holds back until that slot's earlier band is released. Without a
 * worker, take() decodes on the caller's thread.
 */
#include "processor/radiance_bands.h"

#include <algorithm>
#include <system_error>

// The band count rounds up: 10 rows in bands of 4 make 3 bands, the last of 2 rows.
RadianceBands::RadianceBands(const RgbeHeader& header_, int bandRows_, uint8_t* const* slots_, int slotCount_,
                             bool threaded_)
    : header(header_),
      rowsPerBand(bandRows_),
      bands((header_.height + bandRows_ - 1) / bandRows_),
      slots(slots_),
      slotCount(slotCount_),
      threaded(threaded_) {
    if (!threaded) return;
    try {
        worker = std::thread([this] { decodeAll(); });
    } catch (const std::system_error&) {
        threaded = false;  // take() decodes each band itself
    }
}

RadianceBands::~RadianceBands() {
    if (!threaded) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    // Wakes a worker waiting for a slot; one in the middle of a band finishes it before join()
    // returns.
    changed.notify_all();
    worker.join();
}

int RadianceBands::decode(int b) {
    const int rows = std::min(rowsPerBand, header.height - b * rowsPerBand);
    return readRgbeRows(&header, &cursor, rows, slots[b % slotCount]);
}

void RadianceBands::decodeAll() {
    for (int b = 0; b < bands; ++b) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // With 4 slots, band 4 waits until released is 1, since it overwrites band 0.
            changed.wait(lock, [&] { return stop || b - released < slotCount; });
            if (stop) return;
        }
        const bool ok = decode(b) == 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (ok) ++decoded;
            failed = !ok;
        }
        changed.notify_all();
        if (!ok) return;
    }
}

bool RadianceBands::nextReady() {
    if (!threaded) return false;
    std::lock_guard<std::mutex> lock(mutex);
    return decoded > taken || failed;
}

const uint8_t* RadianceBands::take() {
    const int b = taken;
    if (b >= bands) return nullptr;
    if (!threaded) {
        if (decode(b) != 0) return nullptr;
    } else {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return decoded > b || failed; });
        // Bands decoded before a failure are still handed out.
        if (decoded <= b) return nullptr;
    }
    taken = b + 1;  // read by this thread only
    return slots[b % slotCount];
}

void RadianceBands::release() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Frees every band taken so far, not just one.
        released = taken;
    }
    changed.notify_all();
}
