// The scanlines of a Radiance file decoded on a thread of their own, a band of rows at a
// time, into a ring of band buffers that the device's thread takes in file order. The
// decode is plain CPU work on the reader's state (no GL), so it runs beside whatever the
// device's thread does meanwhile: making the storage the first rendering needs,
// uploading the bands before. The reader is used by one thread at a time: the header is
// read before the start, and the reader closed after the end (the destructor joins).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "imageio/rgbe_reader.h"

class RadianceBands {
public:
    // header: read and checked; bandRows: the rows of every band but the last;
    // slots: slotCount buffers of bandRows * width * 4 bytes each. Without threaded (or
    // when no thread can be started) every band is decoded in take(), as it is needed.
    RadianceBands(const RgbeHeader& header, int bandRows, uint8_t* const* slots, int slotCount, bool threaded);
    ~RadianceBands();
    RadianceBands(const RadianceBands&) = delete;
    RadianceBands& operator=(const RadianceBands&) = delete;

    // Whether the next band can be taken without waiting for the decode (always false
    // without a thread).
    bool nextReady();
    // The next band's decoded rows, waiting for them (decoded here when no thread could
    // be started): null when the reader failed on them (rgbeFailureReason says why; the
    // bands before were whole). Valid until release().
    const uint8_t* take();
    // Gives the buffer of the band taken last back to the decode.
    void release();

private:
    void decodeAll();
    // Decodes band b into its slot; the reader's return code.
    int decode(int b);

    RgbeHeader header;
    RgbeRowCursor cursor;
    int rowsPerBand;
    int bands;
    uint8_t* const* slots;
    int slotCount;

    std::mutex mutex;
    std::condition_variable changed;
    int decoded = 0;      // bands the decode has finished (the failed one not counted)
    bool failed = false;  // the reader failed on band `decoded`
    int taken = 0;        // bands taken by the device's thread
    int released = 0;     // bands whose buffers were given back
    bool stop = false;    // the device's thread wants no more bands
    bool threaded;
    std::thread worker;
};
