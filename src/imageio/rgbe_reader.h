// Radiance RGBE reader: the text header, the resolution line and the scanlines of a
// .hdr/.pic file, decoded into 4-byte pixels exactly as the file stores them
// (red, green, blue mantissa, shared exponent), scanlines in file order.
//
// Call order, one image at a time, on one thread:
//     FILE* f = fopen(path, "rb");
//     beginRgbeRead(f);                    // 0, or -1: not a regular file / too long
//     readRgbeHeader(&header);             // 0 ok, 1 file ended, 3 not Radiance / bad size,
//                                          // 4 header ended before its FORMAT line
//     // optional early refusal of a file too short for the size it claims:
//     //   rgbeRemainingBytes() < rgbeMinimumPayloadBytes(header.width, header.height)
//     readRgbePixels(&header, pixels);     // 0 ok, 1 file ended, 3 malformed scanline;
//                                          // pixels holds width * height * 4 bytes
//     endRgbeRead();
//     fclose(f);
//
// The reader state and its buffers are process-wide and allocated once, statically;
// no call allocates. After a failure the reader stays open until endRgbeRead().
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

struct RgbeHeader {
    int width;        // pixels per scanline (the number after "+X")
    int height;       // scanlines (the number after "-Y")
    int flags;        // RgbeHeaderFlags
    float gamma;      // set only when RgbeHasGamma is
    float exposure;   // last valid EXPOSURE value (finite, above 0); 1.0 without one
};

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

// Decodes header->width * header->height pixels into output (4 bytes a pixel). Returns 0,
// 1 (the file ended or a read failed) or 3 (a malformed run-length scanline, or a size
// that readRgbeHeader would refuse). After a failure the output holds every scanline and
// flat chunk completed before it; the rest is untouched.
int readRgbePixels(const RgbeHeader* header, uint8_t* output);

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
