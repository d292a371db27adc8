// Scanline decoding: run-length and flat data, the switch to flat reading, malformed
// scanlines, files that end early, narrow and very wide images.
#include <cstring>

#include "imageio/rgbe_files.h"

using namespace rgbe_test;

namespace {

Bytes fileOf(int width, int height, const Bytes& payload) {
    Bytes file;
    append(file, radiance::header(width, height));
    append(file, payload);
    return file;
}

// Run-length files of several widths decode to the pixels they were made from, also when
// the data spans several file-buffer blocks.
TEST(RgbePixels, RunLengthRoundTrip) {
    TempDir dir;
    const struct { int width, height; } sizes[] = {{8, 3}, {9, 2}, {127, 2}, {128, 2}, {129, 3}, {300, 300},
                                                    {8192, 2}, {8193, 2}, {9000, 3}, {32767, 2}};
    for (auto s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        Bytes px = testPixels(s.width, s.height, static_cast<unsigned>(s.width));
        Bytes payload = radiance::encodePixels(px, s.width, s.height, true);
        Decoded d = decodeFile(dir.write("rle.hdr", fileOf(s.width, s.height, payload)));
        ASSERT_EQ(d.header, 0);
        EXPECT_EQ(d.payloadBytes, payload.size());
        EXPECT_EQ(d.pixels, 0);
        EXPECT_TRUE(d.px == px);
    }
}

// Every run length 1..127 and literal length 1..128 in one scanline, at both the start
// and the end of a component.
TEST(RgbePixels, RunAndLiteralLengths) {
    TempDir dir;
    const int width = 127 + 128;
    Bytes payload, px(static_cast<size_t>(width) * 4 * 254);
    for (int len = 1; len <= 127; ++len) {
        // Row: a run of len, a literal filling the rest, for each component.
        int row = len - 1;
        Bytes line = {2, 2, static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width & 0xff)};
        for (int c = 0; c < 4; ++c) {
            line.push_back(static_cast<uint8_t>(128 + len));
            line.push_back(static_cast<uint8_t>(c + 10));
            int x = len;
            while (x < width) {
                int count = std::min(128, width - x);
                line.push_back(static_cast<uint8_t>(count));
                for (int i = 0; i < count; ++i) line.push_back(static_cast<uint8_t>(x + i + c));
                x += count;
            }
        }
        append(payload, line);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                px[(static_cast<size_t>(row) * width + x) * 4 + c] =
                    static_cast<uint8_t>(x < len ? c + 10 : x + c);
    }
    for (int len = 1; len <= 127; ++len) {
        // Row: literals of every length from the start, the end as one run.
        int row = 127 + len - 1;
        Bytes line = {2, 2, static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width & 0xff)};
        int lit = len + 1;  // 2..128
        for (int c = 0; c < 4; ++c) {
            line.push_back(static_cast<uint8_t>(lit));
            for (int i = 0; i < lit; ++i) line.push_back(static_cast<uint8_t>(3 * i + c));
            int x = lit;
            while (x < width) {
                int run = std::min(127, width - x);
                line.push_back(static_cast<uint8_t>(128 + run));
                line.push_back(static_cast<uint8_t>(200 + c));
                x += run;
            }
        }
        append(payload, line);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                px[(static_cast<size_t>(row) * width + x) * 4 + c] = static_cast<uint8_t>(x < lit ? 3 * x + c : 200 + c);
    }
    Decoded d = decodeFile(dir.write("lengths.hdr", fileOf(width, 254, payload)));
    ASSERT_EQ(d.header, 0);
    EXPECT_EQ(d.pixels, 0);
    EXPECT_TRUE(d.px == px);
}

// Flat files: narrow and very wide widths are always flat, whatever the bytes hold
// (a run-length marker, old-style repeat pixels 1,1,1,n); other widths are flat when the
// first scanline has no marker.
TEST(RgbePixels, FlatData) {
    TempDir dir;
    const struct { int width, height; bool markerBytes; } cases[] = {
        {1, 1, false}, {5, 3, true}, {7, 4, true}, {8, 3, false}, {300, 2, false}, {32768, 1, true}, {40000, 2, true}};
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Bytes px = testPixels(c.width, c.height, 7);
        for (size_t i = 0; i + 4 <= px.size(); i += 4) px[i] |= 0x80;  // never a marker by accident
        if (c.markerBytes) {
            // A run-length marker naming this width, then an old-style repeat pixel.
            uint8_t marker[8] = {2, 2, static_cast<uint8_t>((c.width >> 8) & 0x7f), static_cast<uint8_t>(c.width), 1, 1, 1, 9};
            std::memcpy(px.data(), marker, std::min<size_t>(8, px.size()));
        } else if (px.size() >= 8) {
            uint8_t repeat[4] = {1, 1, 1, 200};
            std::memcpy(px.data() + 4, repeat, 4);
        }
        Decoded d = decodeFile(dir.write("flat.hdr", fileOf(c.width, c.height, px)));
        ASSERT_EQ(d.header, 0);
        EXPECT_EQ(d.pixels, 0);
        EXPECT_TRUE(d.px == px);
    }
}

// A scanline without the marker switches the rest of the image to flat reading; its own
// 4 bytes are its first pixel.
TEST(RgbePixels, SwitchToFlat) {
    TempDir dir;
    const int width = 20, height = 5;
    Bytes px = testPixels(width, height, 3);
    for (size_t i = 0; i < px.size(); i += 4) px[i] |= 0x80;
    Bytes payload;
    for (int y = 0; y < 2; ++y) append(payload, radiance::encodeScanline(px.data() + y * width * 4, width));
    payload.insert(payload.end(), px.begin() + 2 * width * 4, px.end());
    Decoded d = decodeFile(dir.write("switch.hdr", fileOf(width, height, payload)));
    ASSERT_EQ(d.header, 0);
    EXPECT_EQ(d.pixels, 0);
    EXPECT_TRUE(d.px == px);

    // Marker-like first bytes that fail the test (third byte 128 or more) also switch.
    Bytes odd = px;
    odd[0] = 2; odd[1] = 2; odd[2] = 0x80; odd[3] = width;
    d = decodeFile(dir.write("switch2.hdr", fileOf(width, height, odd)));
    EXPECT_EQ(d.pixels, 0);
    EXPECT_TRUE(d.px == odd);
}

// Malformed run-length scanlines give 3; the scanlines before them are kept and nothing
// after them is written.
TEST(RgbePixels, MalformedScanlines) {
    const int width = 16, height = 3;
    Bytes px = testPixels(width, height, 5);
    Bytes good = radiance::encodeScanline(px.data(), width);
    auto line = [&](std::initializer_list<uint8_t> bytes) { return Bytes(bytes); };
    const struct { const char* name; Bytes second; } cases[] = {
        {"marker names another width", line({2, 2, 0, 17, 144, 1, 144, 2, 144, 3, 144, 4})},
        {"marker names a width of 0", line({2, 2, 0, 0})},
        {"run overshoots the width", line({2, 2, 0, 16, 145, 1})},
        {"run overshoots after a literal", line({2, 2, 0, 16, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 135, 1})},
        {"literal overshoots the width", line({2, 2, 0, 16, 17, 0})},
        {"count 0", line({2, 2, 0, 16, 0, 0})},
        {"count 0 in the last component", line({2, 2, 0, 16, 144, 1, 144, 2, 144, 3, 0, 5})},
        {"run of 0 (count 128 is a literal of 128)", line({2, 2, 0, 16, 128, 1})},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes payload = good;
        append(payload, c.second);
        payload.resize(payload.size() + 400, 0x81);  // plenty of data after the fault
        Decoded d = decodeFile(dir.write("bad.hdr", fileOf(width, height, payload)));
        ASSERT_EQ(d.header, 0);
        EXPECT_EQ(d.pixels, 3);
        EXPECT_TRUE(std::equal(px.begin(), px.begin() + width * 4, d.px.begin()));
        EXPECT_TRUE(std::all_of(d.px.begin() + width * 4, d.px.end(), [](uint8_t b) { return b == kUntouched; }));
    }
}

// A file that ends inside the data gives 1; completed scanlines (run-length) or chunks
// (flat) are kept and the rest is untouched.
TEST(RgbePixels, FileEndsInsideTheData) {
    TempDir dir;
    {
        const int width = 40, height = 4;
        Bytes px = testPixels(width, height, 9);
        Bytes payload;
        size_t twoLines = 0;
        for (int y = 0; y < height; ++y) {
            append(payload, radiance::encodeScanline(px.data() + y * width * 4, width));
            if (y == 1) twoLines = payload.size();
        }
        for (size_t cut : {twoLines, twoLines + 1, twoLines + 4, twoLines + 5, payload.size() - 1}) {
            SCOPED_TRACE(cut);
            Bytes part(payload.begin(), payload.begin() + static_cast<long>(cut));
            Decoded d = decodeFile(dir.write("cut.hdr", fileOf(width, height, part)));
            ASSERT_EQ(d.header, 0);
            EXPECT_EQ(d.pixels, 1);
            size_t kept = (cut == payload.size() - 1 ? 3 : 2) * width * 4;
            EXPECT_TRUE(std::equal(px.begin(), px.begin() + static_cast<long>(kept), d.px.begin()));
            EXPECT_TRUE(std::all_of(d.px.begin() + static_cast<long>(kept), d.px.end(),
                                    [](uint8_t b) { return b == kUntouched; }));
        }
    }
    {
        // Flat, 3 chunks of 8192 pixels: cut in the second.
        const int width = 6, height = 4096;
        Bytes px = testPixels(width, height, 11);
        Bytes part(px.begin(), px.begin() + (8192 + 100) * 4);
        Decoded d = decodeFile(dir.write("cutflat.hdr", fileOf(width, height, part)));
        ASSERT_EQ(d.header, 0);
        EXPECT_EQ(d.pixels, 1);
        EXPECT_TRUE(std::equal(px.begin(), px.begin() + 8192 * 4, d.px.begin()));
        EXPECT_TRUE(std::all_of(d.px.begin() + 8192 * 4, d.px.end(), [](uint8_t b) { return b == kUntouched; }));
    }
    {
        // No data at all.
        Decoded d = decodeFile(dir.write("none.hdr", fileOf(10, 2, Bytes())));
        EXPECT_EQ(d.pixels, 1);
        EXPECT_TRUE(std::all_of(d.px.begin(), d.px.end(), [](uint8_t b) { return b == kUntouched; }));
    }
}

// Sizes that the header refuses are refused by the pixel decode too, before any read.
TEST(RgbePixels, RefusesInvalidSizes) {
    TempDir dir;
    std::string path = dir.write("s.hdr", fileOf(8, 1, Bytes(32, 0x90)));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_EQ(beginRgbeRead(f), 0);
    RgbeHeader h{};
    ASSERT_EQ(readRgbeHeader(&h), 0);
    uint64_t before = rgbeRemainingBytes();
    uint8_t out[64];
    for (auto size : {std::make_pair(0, 1), std::make_pair(8, 0), std::make_pair(-8, 1), std::make_pair(8, -1),
                      std::make_pair(65536, 65536), std::make_pair(0x7fffffff, 0x7fffffff)}) {
        RgbeHeader bad = h;
        bad.width = size.first;
        bad.height = size.second;
        EXPECT_EQ(readRgbePixels(&bad, out), 3) << size.first << "x" << size.second;
    }
    EXPECT_EQ(rgbeRemainingBytes(), before);
    EXPECT_EQ(readRgbePixels(&h, out), 0);
    endRgbeRead();
    EXPECT_EQ(readRgbePixels(&h, out), 1) << "closed";
    std::fclose(f);
}

TEST(RgbePixels, MinimumPayloadBytes) {
    const struct { int width, height; uint64_t bytes; } cases[] = {
        {1, 1, 4},          {7, 2, 56},          {8, 1, 12},   {127, 1, 12},   {128, 1, 20},
        {254, 3, 60},       {255, 1, 28},        {32767, 1, 4 + 8 * 259},     {32768, 1, 131072},
        {16384, 16384, 16384ull * (4 + 8 * 130)}, {0, 5, 0},   {5, -1, 0},     {65536, 65536, 0},
    };
    for (auto c : cases) EXPECT_EQ(rgbeMinimumPayloadBytes(c.width, c.height), c.bytes) << c.width << "x" << c.height;

    // The bound is met by a constant image and never beaten by a busy one.
    TempDir dir;
    for (int width : {8, 127, 254, 1000}) {
        Bytes flatColour(static_cast<size_t>(width) * 3 * 4, 0);
        for (size_t i = 0; i < flatColour.size(); i += 4) flatColour[i + 3] = 128;
        Bytes payload = radiance::encodePixels(flatColour, width, 3, true);
        Bytes busy = radiance::encodePixels(testPixels(width, 3, 1), width, 3, true);
        EXPECT_GE(payload.size(), rgbeMinimumPayloadBytes(width, 3));
        EXPECT_GE(busy.size(), rgbeMinimumPayloadBytes(width, 3));
        if (width % 127 == 0) {
            EXPECT_EQ(payload.size(), rgbeMinimumPayloadBytes(width, 3));
        }
        Decoded d = decodeFile(dir.write("c.hdr", fileOf(width, 3, payload)));
        EXPECT_EQ(d.pixels, 0);
        EXPECT_TRUE(d.px == flatColour);
    }
}

}  // namespace

// Decoding a few scanlines at a time gives the bytes and the result of one whole
// decode: run-length, flat from the start, switching to flat inside a band or at its
// edge, and ending early inside a band.
TEST(RgbePixels, RowsInBandsMatchTheWholeDecode) {
    TempDir dir;
    const int width = 20, height = 7;
    Bytes px = testPixels(width, height, 13);
    for (size_t i = 0; i < px.size(); i += 4) px[i] |= 0x80;
    Bytes runLength;
    for (int y = 0; y < height; ++y) append(runLength, radiance::encodeScanline(px.data() + y * width * 4, width));
    Bytes switched;  // three run-length scanlines, then flat
    for (int y = 0; y < 3; ++y) append(switched, radiance::encodeScanline(px.data() + y * width * 4, width));
    switched.insert(switched.end(), px.begin() + 3 * width * 4, px.end());
    const Bytes narrow = testPixels(6, height, 17);  // never run-length
    const struct { const char* name; Bytes file; } files[] = {
        {"run-length", fileOf(width, height, runLength)},
        {"switch to flat", fileOf(width, height, switched)},
        {"flat width", fileOf(6, height, narrow)},
        {"run-length ending early", fileOf(width, height, Bytes(runLength.begin(), runLength.end() - 30))},
        {"flat ending early", fileOf(width, height, Bytes(switched.begin(), switched.end() - 7))},
    };
    for (const auto& file : files) {
        const std::string path = dir.write("bands.hdr", file.file);
        const Decoded whole = decodeFile(path);
        ASSERT_EQ(whole.header, 0) << file.name;
        for (int rows : {1, 2, 3, 4, height, height + 5}) {
            SCOPED_TRACE(std::string(file.name) + ", " + std::to_string(rows) + " rows a call");
            const Decoded d = decodeFile(path, rows);
            EXPECT_EQ(d.pixels, whole.pixels);
            // Flat data ending early keeps whole chunks, which a band may cut short.
            if (whole.pixels == 0 || std::string(file.name) != "flat ending early") {
                EXPECT_TRUE(d.px == whole.px);
            }
        }
    }
}
