// Radiance RGBE reader: the text header, the resolution line and the scanlines of a
// .hdr/.pic file, decoded into 4-byte pixels exactly as the file stores them
// (red, green, blue mantissa, shared exponent), scanlines in file order.
//
// Call order, one image at a time, on one thread at a time (the steps of one image may
// move to another thread once the calls before have returned and that is synchronised):
//     FILE* f = openRgbeFile(path);        // null: cannot be opened, or not a regular file
//     beginRgbeRead(f);                    // 0, or -1: not a regular file / too long
//     readRgbeHeader(&header);             // 0 ok, 1 file ended, 3 not Radiance / bad size,
//                                          // 4 header ended before its FORMAT line
//     checkRgbeHeader(&header, &scale);    // 0, or 3: no usable luminance scale, or the
//                                          // file is too short for the size it declares
//     readRgbePixels(&header, pixels);     // 0 ok, 1 file ended, 3 malformed scanline;
//                                          // pixels holds width * height * 4 bytes
//     endRgbeRead();
//     fclose(f);
//
// Every refusal of these calls leaves one line of text, rgbeFailureReason(), saying why:
// the library's loader and the command-line tools print the same reason for the same file.
// probeRgbeFile() runs the steps up to checkRgbeHeader on a path, for callers that only
// want to describe or check a file.
//
// The reader state and its buffers are process-wide and allocated once, statically;
// no call allocates. After a failure the reader stays open until endRgbeRead(). A probe
// uses the same state, so it must not run while another thread loads a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// --- limits ---------------------------------------------------------------------------
// The file is read in blocks of this size; the valid bytes of the buffer always end at
// its end.
constexpr int kRgbeFileBufferBytes = 262144;
// Header lines are read in pieces of at most this size minus one bytes; a piece that
// does not end in a newline is continued by the next one.
constexpr int kRgbeLinePieceBytes = 128;
// Widths outside [kRgbeMinRunLengthWidth, kRgbeMaxRunLengthWidth] are always read flat.
constexpr int kRgbeMinRunLengthWidth = 8;
constexpr int kRgbeMaxRunLengthWidth = 32767;
// The scanline buffer holds one run-length scanline of the widest width, 4 bytes a pixel.
constexpr int kRgbeScanlineBufferBytes = kRgbeMaxRunLengthWidth * 4;
// Flat pixel data is read in chunks of this many pixels.
constexpr int kRgbeFlatChunkPixels = 8192;
// Largest accepted image, in bytes of decoded pixels (width * height * 4): any larger
// resolution line is refused, so that callers can size buffers with int arithmetic.
constexpr size_t kRgbeMaxPixelBytes = 0x7fffffff;

// --- header ---------------------------------------------------------------------------
enum RgbeHeaderFlags {
    RgbeHasGamma = 1,     // a GAMMA line was read; gamma holds its value
    RgbeHasExposure = 2,  // an EXPOSURE line was read; exposure holds the last one
};

// Radiance's luminous efficacy of its white, lumens per watt: a file's luminance scale
// (stonits) is this over its exposure.
constexpr float kRgbeLuminousEfficacy = 179.0f;

// Longest program name kept from the first line ("#?RADIANCE" gives "RADIANCE").
constexpr int kRgbeProgramBytes = 64;

struct RgbeHeader {
    int width;        // pixels per scanline (the number after "+X")
    int height;       // scanlines (the number after "-Y")
    int flags;        // RgbeHeaderFlags
    float gamma;      // set only when RgbeHasGamma is
    float exposure;   // last EXPOSURE value as written; 1.0 without one
    char program[kRgbeProgramBytes];  // the first line after "#?", cut to fit, NUL-terminated
};

// Why the most recent refusal by this reader happened: one line of text without a
// newline (for example "the file ends inside the header"), or ""
// before any refusal. Calls that succeed leave it as it was. Valid until the next call.
const char* rgbeFailureReason();

// Opens path for reading only when it names a regular file, without waiting: opening a
// FIFO or a device for reading could otherwise block until a writer appears. Returns the
// file (mode "rb"), or null with the reason set.
FILE* openRgbeFile(const char* path);

// Starts buffered reading of a file opened with mode "rb", from its current position.
// Returns 0, or -1 when the file is not a regular file, its length cannot be found or
// its remaining length exceeds INT_MAX bytes; after -1 every read fails.
int beginRgbeRead(FILE* file);
// Closes the reader (not the file): every later read fails until beginRgbeRead().
void endRgbeRead();

// Parses the header and the resolution line. Returns 0, 1 (the file ended or a read
// failed), 3 (no "#?" signature, a resolution line other than "-Y H +X W" or an
// unacceptable size) or 4 (the blank line ending the header came before the line
// "FORMAT=32-bit_rle_rgbe"). A failed parse leaves the header as far as it got: untouched
// when the first line is missing or lacks the signature, otherwise width and height 0
// unless the resolution line was read.
int readRgbeHeader(RgbeHeader* header);

// The checks made after the header, before any pixel is decoded: the last exposure must
// give a finite luminance scale kRgbeLuminousEfficacy / exposure above 0 (stored in *scale), and the rest of
// the file must be long enough for the size the header declares (rgbeMinimumPayloadBytes).
// Returns 0, or 3 with the reason set.
int checkRgbeHeader(const RgbeHeader* header, float* scale);

// Opens path, reads its header and makes checkRgbeHeader's checks, closing everything
// again. Returns 0 with header and scale set, or the first failing step's code (-1 the
// file cannot be opened or read, else as readRgbeHeader / checkRgbeHeader) with the reason.
int probeRgbeFile(const char* path, RgbeHeader* header, float* scale);

// Decodes header->width * header->height pixels into output (4 bytes a pixel). Returns 0,
// 1 (the file ended or a read failed) or 3 (a malformed run-length scanline, or a size
// that readRgbeHeader would refuse). After a failure the output holds every scanline and
// flat chunk completed before it; the rest is untouched.
int readRgbePixels(const RgbeHeader* header, uint8_t* output);

// Where a decode a few scanlines at a time has got to: the next scanline, and whether
// the data is flat from there on (a width that is never run-length, or a scanline
// without the run-length marker seen before).
struct RgbeRowCursor {
    int row = 0;
    bool flat = false;
};
// Decodes the next rows scanlines (fewer at the end of the image) into output (4 bytes
// a pixel, rows after one another) and moves the cursor past them: consecutive calls
// give exactly the bytes readRgbePixels gives for the whole image. Returns 0, or 1 or 3
// as readRgbePixels at the same place in the file; after a failure the scanlines of
// earlier calls are whole, and this call's output holds what readRgbePixels' would of
// those scanlines, counting flat chunks from the start of this call.
int readRgbeRows(const RgbeHeader* header, RgbeRowCursor* cursor, int rows, uint8_t* output);

// True when width and height are both above 0 and width * height * 4 does not exceed
// kRgbeMaxPixelBytes.
bool rgbeSizeIsValid(int width, int height);
// The fewest bytes of pixel data in which a width x height image can be stored: flat
// 4 bytes a pixel, or for widths read run-length, scanlines of a 4-byte marker and runs
// of at most 127 pixels in 2 bytes. 0 for an invalid size.
uint64_t rgbeMinimumPayloadBytes(int width, int height);
// Bytes of the file not yet consumed (buffered and still unread); 0 when closed.
uint64_t rgbeRemainingBytes();

// --- byte source --------------------------------------------------------------------------
// Loads the next block when the buffer is empty. 0, or -1 at the end of the file, on a
// read failure or without a file.
int refillBuffer();
// The next byte 0..255, or -1 (closed, end of file, read failure).
int readByte();
// Stores bytes until a newline has been stored or size - 1 bytes are, then a NUL; the
// newline stays. Returns buffer, or null (losing the partial line) when closed or when the
// file ends first. A size of 1 or less gives an empty string without reading.
char* readLine(char* buffer, int size);
// Copies n bytes to destination. 0, or -1 (closed, end of file); bytes copied before a
// failure stay copied and consumed.
int readExact(void* destination, int n);
