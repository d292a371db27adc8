// Radiance RGBE reader: buffered byte source, header parse, scanline decoding.
//
// Run-length scanlines are decoded one component at a time into four planes of the
// scanline buffer (runs by memset, literal runs by memcpy straight from the file buffer)
// and interleaved into the caller's output only once the whole scanline is complete.
#include "imageio/rgbe_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct ReaderState {
    int mode = -1;           // -1 closed, 0 open on a file
    FILE* file = nullptr;
    int remaining = 0;       // bytes of the file not yet loaded into the file buffer
    int available = 0;       // unread bytes, ending at the end of the file buffer
};

ReaderState gReader;
alignas(64) unsigned char gFileBuffer[kRgbeFileBufferBytes];
alignas(64) unsigned char gScanline[kRgbeScanlineBufferBytes];

const char kFormatLine[] = "FORMAT=32-bit_rle_rgbe\n";

char gReason[256] = "";

// Sets the failure reason and returns code, so that a refusal reads `return refuse(3, ...)`.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
int refuse(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(gReason, sizeof gReason, format, args);
    va_end(args);
    return code;
}

// The reason for a read that found no more bytes: the reader was closed, or the file ended.
int ended(int code, const char* where) {
    if (gReader.mode != 0) return refuse(code, "no file is open for reading");
    return refuse(code, "the file ends %s", where);
}

inline const unsigned char* nextUnread() {
    return gFileBuffer + (kRgbeFileBufferBytes - gReader.available);
}

// One piece of a line, as readLine(), also giving the number of bytes stored (a piece
// may hold NUL bytes of its own). Returns false when closed or when the file ends first.
bool readLinePiece(char* buffer, int size, int* length) {
    int n = 0;
    if (size > 1) {
        if (gReader.mode != 0) return false;
        while (n < size - 1) {
            if (gReader.available == 0 && refillBuffer() != 0) return false;
            // Take as many bytes as possible from the buffer at once, up to a newline.
            int want = size - 1 - n;
            if (want > gReader.available) want = gReader.available;
            const unsigned char* src = nextUnread();
            const void* newline = memchr(src, '\n', static_cast<size_t>(want));
            int take = newline ? static_cast<int>(static_cast<const unsigned char*>(newline) - src) + 1 : want;
            memcpy(buffer + n, src, static_cast<size_t>(take));
            gReader.available -= take;
            n += take;
            if (newline) break;
        }
    }
    if (size >= 1) buffer[n] = '\0';
    *length = n;
    return true;
}

inline bool pieceEndsLine(const char* piece, int length) {
    return length > 0 && piece[length - 1] == '\n';
}

// Consumes the pieces that continue a line whose first piece is given. 0, or 1 when
// the file ends before the line does.
int finishLine(const char* firstPiece, int length) {
    char piece[kRgbeLinePieceBytes];
    bool complete = pieceEndsLine(firstPiece, length);
    while (!complete) {
        if (!readLinePiece(piece, kRgbeLinePieceBytes, &length)) return 1;
        complete = pieceEndsLine(piece, length);
    }
    return 0;
}

// Reads n flat pixels in chunks through the scanline buffer; a chunk reaches the output
// only once it is complete.
int readFlat(uint8_t* output, size_t n) {
    while (n > 0) {
        size_t chunk = n < static_cast<size_t>(kRgbeFlatChunkPixels) ? n : kRgbeFlatChunkPixels;
        int bytes = static_cast<int>(chunk * 4);
        if (readExact(gScanline, bytes) != 0) return 1;
        memcpy(output, gScanline, static_cast<size_t>(bytes));
        output += bytes;
        n -= chunk;
    }
    return 0;
}

// Decodes one component of a run-length scanline into plane[0, width).
int decodeComponent(unsigned char* plane, int width) {
    int x = 0;
    while (x < width) {
        int count, value;
        if (gReader.available >= 2) {
            const unsigned char* p = nextUnread();
            count = p[0];
            value = p[1];
            gReader.available -= 2;
        } else {
            count = readByte();
            value = readByte();
            if (count < 0 || value < 0) return 1;
        }
        if (count > 128) {
            int length = count - 128;
            if (length > width - x) return 3;
            memset(plane + x, value, static_cast<size_t>(length));
            x += length;
        } else {
            if (count == 0 || count > width - x) return 3;
            plane[x] = static_cast<unsigned char>(value);
            int rest = count - 1;
            if (rest <= gReader.available) {
                memcpy(plane + x + 1, nextUnread(), static_cast<size_t>(rest));
                gReader.available -= rest;
            } else if (readExact(plane + x + 1, rest) != 0) {
                return 1;
            }
            x += count;
        }
    }
    return 0;
}

// Interleaves the four planes of the scanline buffer into width RGBE pixels.
void interleave(uint8_t* out, int width) {
    const unsigned char* r = gScanline;
    const unsigned char* g = r + kRgbeMaxRunLengthWidth;
    const unsigned char* b = g + kRgbeMaxRunLengthWidth;
    const unsigned char* e = b + kRgbeMaxRunLengthWidth;
    int x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) {
        __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x));
        __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
        __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        __m128i ve = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + x));
        __m128i rgLow = _mm_unpacklo_epi8(vr, vg), rgHigh = _mm_unpackhi_epi8(vr, vg);
        __m128i beLow = _mm_unpacklo_epi8(vb, ve), beHigh = _mm_unpackhi_epi8(vb, ve);
        __m128i* dst = reinterpret_cast<__m128i*>(out + 4 * x);
        _mm_storeu_si128(dst + 0, _mm_unpacklo_epi16(rgLow, beLow));
        _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(rgLow, beLow));
        _mm_storeu_si128(dst + 2, _mm_unpacklo_epi16(rgHigh, beHigh));
        _mm_storeu_si128(dst + 3, _mm_unpackhi_epi16(rgHigh, beHigh));
    }
#endif
    for (; x < width; ++x) {
        out[4 * x + 0] = r[x];
        out[4 * x + 1] = g[x];
        out[4 * x + 2] = b[x];
        out[4 * x + 3] = e[x];
    }
}

}  // namespace

// --- byte source ------------------------------------------------------------------------

int beginRgbeRead(FILE* file) {
    gReader.available = 0;
    gReader.remaining = 0;
    gReader.file = nullptr;
    gReader.mode = -1;
    if (!file) return refuse(-1, "no file");
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return refuse(-1, "not a regular file");
    off_t start = ftello(file);
    if (start < 0) return refuse(-1, "its length cannot be found");
    if (fseeko(file, 0, SEEK_END) != 0) return refuse(-1, "its length cannot be found");
    off_t end = ftello(file);
    if (end < 0 || fseeko(file, start, SEEK_SET) != 0) return refuse(-1, "its length cannot be found");
    if (end < start || end - start > static_cast<off_t>(INT_MAX))
        return refuse(-1, "longer than %d bytes, more than this reader takes", INT_MAX);
    gReader.remaining = static_cast<int>(end - start);
    gReader.file = file;
    gReader.mode = 0;
    return 0;
}

void endRgbeRead() {
    gReader.mode = -1;
    gReader.file = nullptr;
    gReader.remaining = 0;
    gReader.available = 0;
}

int refillBuffer() {
    if (gReader.available > 0) return 0;
    if (gReader.remaining <= 0 || !gReader.file) return -1;
    int n = gReader.remaining < kRgbeFileBufferBytes ? gReader.remaining : kRgbeFileBufferBytes;
    unsigned char* dst = gFileBuffer + (kRgbeFileBufferBytes - n);
    if (fread(dst, 1, static_cast<size_t>(n), gReader.file) != static_cast<size_t>(n)) {
        gReader.remaining = 0;  // the file is shorter than it was: it ends here
        return -1;
    }
    gReader.remaining -= n;
    gReader.available = n;
    return 0;
}

int readByte() {
    if (gReader.mode != 0 || refillBuffer() != 0) return -1;
    int byte = *nextUnread();
    gReader.available -= 1;
    return byte;
}

char* readLine(char* buffer, int size) {
    if (size <= 0) return nullptr;
    int length;
    return readLinePiece(buffer, size, &length) ? buffer : nullptr;
}

int readExact(void* destination, int n) {
    if (gReader.mode != 0) return -1;
    unsigned char* dst = static_cast<unsigned char*>(destination);
    while (n > 0) {
        if (refillBuffer() != 0) return -1;
        int take = n < gReader.available ? n : gReader.available;
        memcpy(dst, nextUnread(), static_cast<size_t>(take));
        gReader.available -= take;
        dst += take;
        n -= take;
    }
    return 0;
}

uint64_t rgbeRemainingBytes() {
    if (gReader.mode != 0) return 0;
    return static_cast<uint64_t>(gReader.remaining) + static_cast<uint64_t>(gReader.available);
}

// --- sizes --------------------------------------------------------------------------------

bool rgbeSizeIsValid(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u <= kRgbeMaxPixelBytes;
}

uint64_t rgbeMinimumPayloadBytes(int width, int height) {
    if (!rgbeSizeIsValid(width, height)) return 0;
    uint64_t flat = static_cast<uint64_t>(width) * 4u;
    uint64_t perLine = flat;
    if (width >= kRgbeMinRunLengthWidth && width <= kRgbeMaxRunLengthWidth) {
        uint64_t runLength = 4u + 8u * ((static_cast<uint64_t>(width) + 126u) / 127u);
        if (runLength < perLine) perLine = runLength;
    }
    return perLine * static_cast<uint64_t>(height);
}

// --- header ---------------------------------------------------------------------------------

int readRgbeHeader(RgbeHeader* header) {
    char line[kRgbeLinePieceBytes];
    int length;
    if (!readLinePiece(line, kRgbeLinePieceBytes, &length)) return ended(1, "before the end of its first line");
    if (length < 2 || line[0] != '#' || line[1] != '?')
        return refuse(3, "not a Radiance file (it does not begin with \"#?\")");
    header->width = 0;
    header->height = 0;
    header->flags = 0;
    header->exposure = 1.0f;
    // The program name, printable ASCII only: it is shown to users.
    int n = 0;
    for (int i = 2; i < length && line[i] != '\n' && n < kRgbeProgramBytes - 1; ++i)
        header->program[n++] = line[i] >= 0x20 && line[i] < 0x7f ? line[i] : '?';
    header->program[n] = '\0';
    if (finishLine(line, length) != 0) return ended(1, "inside the header");

    bool formatSeen = false;
    bool crlf = false;  // a line ended in CR LF: its FORMAT or blank line would not be recognised
    const char* const endedInside = "inside the header";
    const char* const endedInsideCrlf = "inside the header (its lines end in CR LF, which this reader does not take)";
    for (;;) {
        if (!readLinePiece(line, kRgbeLinePieceBytes, &length)) return ended(1, crlf ? endedInsideCrlf : endedInside);
        bool complete = pieceEndsLine(line, length);
        if (complete && length == 1) break;  // the blank line that ends the header
        if (complete && length >= 2 && line[length - 2] == '\r') crlf = true;
        if (complete && length == static_cast<int>(sizeof kFormatLine - 1) &&
            memcmp(line, kFormatLine, sizeof kFormatLine - 1) == 0) {
            formatSeen = true;
        } else {
            float value;
            if (sscanf(line, "GAMMA=%f", &value) == 1) {
                header->gamma = value;
                header->flags |= RgbeHasGamma;
            } else if (sscanf(line, "EXPOSURE=%f", &value) == 1) {
                // Stored as written, also 0, negative or not finite: checkRgbeHeader
                // decides whether the last exposure gives a usable luminance scale.
                header->exposure = value;
                header->flags |= RgbeHasExposure;
            }
        }
        if (!complete && finishLine(line, length) != 0) return ended(1, crlf ? endedInsideCrlf : endedInside);
    }
    if (!formatSeen) {
        return refuse(4, crlf ? "no FORMAT=32-bit_rle_rgbe line in the header (its lines end in CR LF, which "
                                "this reader does not take)"
                              : "no FORMAT=32-bit_rle_rgbe line in the header before its blank line");
    }

    if (!readLinePiece(line, kRgbeLinePieceBytes, &length)) return ended(1, "before the resolution line");
    if (finishLine(line, length) != 0) return ended(1, "inside the resolution line");
    // Long conversions, so that numbers beyond int are refused rather than wrapped.
    long height = 0, width = 0;
    // Decimal only: "-Y 010" is ten scanlines, as any Radiance tool reads it.
    if (sscanf(line, "-Y %ld +X %ld", &height, &width) < 2)
        return refuse(3, "the resolution line is not \"-Y height +X width\" (the only orientation read)");
    if (height <= 0 || width <= 0 || height > INT_MAX || width > INT_MAX)
        return refuse(3, "the resolution line gives an impossible size");
    if (!rgbeSizeIsValid(static_cast<int>(width), static_cast<int>(height)))
        return refuse(3, "%ldx%ld is too large (more than %zu bytes of pixels)", width, height, kRgbeMaxPixelBytes);
    header->width = static_cast<int>(width);
    header->height = static_cast<int>(height);
    return 0;
}

int checkRgbeHeader(const RgbeHeader* header, float* scale) {
    const float s = kRgbeLuminousEfficacy / header->exposure;
    if (!std::isfinite(header->exposure) || !(header->exposure > 0.0f) || !std::isfinite(s) || !(s > 0.0f))
        return refuse(3, "EXPOSURE=%g is not a usable exposure (179 / exposure must be finite and above 0)",
                      static_cast<double>(header->exposure));
    const uint64_t needed = rgbeMinimumPayloadBytes(header->width, header->height);
    if (needed == 0) return refuse(3, "%dx%d is not a valid size", header->width, header->height);
    const uint64_t left = rgbeRemainingBytes();
    if (left < needed)
        return refuse(3, "the file is too short for the %dx%d it declares (%llu bytes of pixels, at least %llu needed)",
                      header->width, header->height, static_cast<unsigned long long>(left),
                      static_cast<unsigned long long>(needed));
    *scale = s;
    return 0;
}

FILE* openRgbeFile(const char* path) {
    if (!path) {
        refuse(-1, "no file name");
        return nullptr;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        refuse(-1, "cannot open: %s", strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        refuse(-1, S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file");
        return nullptr;
    }
    if (fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        refuse(-1, "cannot read: %s", strerror(errno));
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        refuse(-1, "cannot read: %s", strerror(errno));
        close(fd);
    }
    return file;
}

int probeRgbeFile(const char* path, RgbeHeader* header, float* scale) {
    FILE* file = openRgbeFile(path);
    if (!file) return -1;
    int result = beginRgbeRead(file);
    if (result == 0) result = readRgbeHeader(header);
    if (result == 0) result = checkRgbeHeader(header, scale);
    endRgbeRead();
    fclose(file);
    return result;
}

const char* rgbeFailureReason() { return gReason; }

// --- pixels -----------------------------------------------------------------------------------

int readRgbePixels(const RgbeHeader* header, uint8_t* output) {
    RgbeRowCursor cursor;
    return readRgbeRows(header, &cursor, header->height, output);
}

int readRgbeRows(const RgbeHeader* header, RgbeRowCursor* cursor, int rows, uint8_t* output) {
    const int width = header->width;
    const int height = header->height;
    if (!rgbeSizeIsValid(width, height)) return refuse(3, "%dx%d is not a valid size", width, height);
    const int first = cursor->row;
    const int end = rows < height - first ? first + rows : height;
    if (end <= first) return 0;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    if (width < kRgbeMinRunLengthWidth || width > kRgbeMaxRunLengthWidth) cursor->flat = true;
    if (cursor->flat) {
        if (readFlat(output, static_cast<size_t>(width) * static_cast<size_t>(end - first)) != 0)
            return ended(1, "inside the pixels");
        cursor->row = end;
        return 0;
    }

    unsigned char* planes[4] = {gScanline, gScanline + kRgbeMaxRunLengthWidth,
                                gScanline + 2 * kRgbeMaxRunLengthWidth, gScanline + 3 * kRgbeMaxRunLengthWidth};
    for (int y = first; y < end; ++y) {
        uint8_t* row = output + static_cast<size_t>(y - first) * rowBytes;
        unsigned char marker[4];
        if (readExact(marker, 4) != 0) return ended(1, "inside the pixels");
        if (marker[0] != 2 || marker[1] != 2 || marker[2] >= 128) {
            // No run-length marker: the data is flat from here on, these 4 bytes included.
            memcpy(row, marker, 4);
            cursor->flat = true;
            size_t left = static_cast<size_t>(end - y) * static_cast<size_t>(width) - 1;
            if (readFlat(row + 4, left) != 0) return ended(1, "inside the pixels");
            cursor->row = end;
            return 0;
        }
        if (((marker[2] << 8) | marker[3]) != width)
            return refuse(3, "scanline %d declares a width of %d, not %d", y, (marker[2] << 8) | marker[3], width);
        for (int c = 0; c < 4; ++c) {
            int result = decodeComponent(planes[c], width);
            if (result == 1) return ended(1, "inside the pixels");
            if (result != 0) return refuse(result, "scanline %d is malformed (a run goes past its end)", y);
        }
        interleave(row, width);
        cursor->row = y + 1;
    }
    return 0;
}
