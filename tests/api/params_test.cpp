// The parameter interface through the public header only: defaults of a fresh
// library, round trips, read-only and unknown codes, the debug table. The tests that
// read defaults or change values run in a fresh process, so that they neither see
// what other tests set nor leave their own values behind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/fresh_process.h"
#include "lumabrush.h"

namespace {

// A false writable covers read-only and unknown codes alike: a write is ignored and the read value
// stays at the default.
struct FloatCase {
    int code;
    float defaultValue;
    bool writable;
};

// Codes given as plain numbers all expect 0 and refuse writes. Two tests walk this table, so a new
// row must hold for finite and non-finite values.
const FloatCase kFloatCodes[] = {
    {FLOAT_SPARE_A, 0.8f, true},
    {FLOAT_SATURATION, 0.7f, true},
    {FLOAT_BRUSH_STRENGTH, 1.0f, true},
    {FLOAT_HALO_SCALE, 0.0f, true},
    {0x2004, 0.0f, false},
    {FLOAT_MEAN_LUMINANCE, 0.0f, false},
    {0x2006, 0.0f, false},
    {0x2007, 0.0f, false},
    {FLOAT_MEAN_LUMINANCE_B, 0.0f, false},
    {FLOAT_BAND_SCALE_MIN, 0.0f, true},
    {FLOAT_BAND_SCALE_MAX, 0.0f, true},
    {FLOAT_DISPLAY_LOG_MIN, 0.0f, true},
    {FLOAT_DISPLAY_LOG_MAX, 2.30103f, true},
    {FLOAT_CONTRAST_COMPRESSION, 0.0f, true},
    {0x2100, 0.0f, false},
    {0x2113, 0.0f, false},
    {0x1FFF, 0.0f, false},
    {0x200E, 0.0f, false},
    {0x2114, 0.0f, false},
};

TEST(Parameters, FloatDefaultsAndRoundTrips) {
    expectInFreshProcess([] {
        for (const FloatCase& c : kFloatCodes) {
            SCOPED_TRACE(c.code);
            EXPECT_NEAR(GetFloatParam(c.code), c.defaultValue, 1e-5f);
            // 3.25 is exact in binary and differs from every default in the table, so the exact
            // comparison below is valid and a lost write shows.
            SetFloatParam(c.code, 3.25f);
            if (c.writable) {
                EXPECT_EQ(GetFloatParam(c.code), 3.25f);
            } else {
                EXPECT_NEAR(GetFloatParam(c.code), c.defaultValue, 1e-5f);
            }
        }
    });
}

// Compares within a few units in the last place, tighter than the 1e-5 tolerance the table's
// rounded 2.30103 is checked with.
TEST(Parameters, DisplayLogMaxIsLog10Of200) {
    expectInFreshProcess(
        [] { EXPECT_FLOAT_EQ(GetFloatParam(FLOAT_DISPLAY_LOG_MAX), static_cast<float>(std::log10(200.0))); });
}

// NaN is ignored everywhere; an infinity only where it has a meaning, at the two ends
// of the band range ("every band beyond").
TEST(Parameters, NonFiniteFloatsAreIgnoredButInfiniteBandEndsAreKept) {
    const float inf = std::numeric_limits<float>::infinity();
    for (const FloatCase& c : kFloatCodes) {
        const bool bandEnd = c.code == FLOAT_BAND_SCALE_MIN || c.code == FLOAT_BAND_SCALE_MAX;
        // This test shares its process with others, so it compares with the value found rather
        // than the table's default.
        const float before = GetFloatParam(c.code);
        SetFloatParam(c.code, std::numeric_limits<float>::quiet_NaN());
        EXPECT_EQ(GetFloatParam(c.code), before) << c.code;
        for (float v : {inf, -inf}) {
            SetFloatParam(c.code, v);
            EXPECT_EQ(GetFloatParam(c.code), bandEnd ? v : before) << c.code << " " << v;
            // A second NaN, now over a stored infinity, must leave that infinity in place. A band
            // end starting at 0 thus reads 0, inf, inf, -inf, -inf.
            SetFloatParam(c.code, std::numeric_limits<float>::quiet_NaN());
            EXPECT_EQ(GetFloatParam(c.code), bandEnd ? v : before) << c.code << " " << v;
        }
        // Only the band ends have changed; left alone they would stay at -inf for later tests in
        // this process.
        if (bandEnd) SetFloatParam(c.code, before);
    }
}

// Where flag is false, writes change nothing and reads keep giving defaultValue, for read-only and
// unknown codes alike.
struct IntCase {
    int code;
    int defaultValue;
    bool flag;  // stored as value > 0
};

// INT_GPU_PROCESSING is the one row with a default other than 0, so it shows that a refused write
// keeps the old value instead of clearing it.
const IntCase kIntCodes[] = {
    {INT_IMAGE_WIDTH, 0, false},      {INT_IMAGE_HEIGHT, 0, false},      {INT_SPARE_FLAG_A, 0, true},
    {INT_COMPRESSION_MODE, 0, true},  {0x1004, 0, false},                {INT_GPU_PROCESSING, 1, false},
    {INT_SHOW_MASK_OUTLINE, 0, true}, {INT_SHOW_MASK, 0, true},          {INT_SPARE_FLAG_B, 0, true},
    {INT_STORAGE_32BIT, 0, true},     {0x0FFF, 0, false},                {0x100A, 0, false},
    {-1, 0, false},
};

TEST(Parameters, IntegerFlagsStoreValueAboveZero) {
    expectInFreshProcess([] {
        for (const IntCase& c : kIntCodes) {
            SCOPED_TRACE(c.code);
            EXPECT_EQ(GetIntParam(c.code), c.defaultValue);
            // For a flag, 5 reads back as 1 and -1 as 0, which rules out storing the raw number or
            // testing for non-zero.
            SetIntParam(c.code, 5);
            EXPECT_EQ(GetIntParam(c.code), c.flag ? 1 : c.defaultValue);
            SetIntParam(c.code, -1);
            EXPECT_EQ(GetIntParam(c.code), c.flag ? 0 : c.defaultValue);
            // The flag is already 0 after -1, so it is raised first; otherwise a write of 0 that
            // did nothing would go unnoticed.
            SetIntParam(c.code, 1);
            SetIntParam(c.code, 0);
            EXPECT_EQ(GetIntParam(c.code), c.flag ? 0 : c.defaultValue);
        }
    });
}

TEST(Parameters, DebugTable) {
    EXPECT_STREQ(GetDebugVarName(FLOAT_DEBUG_LAST), "2nd Gen Wavelets");
    // Stops short of the last code, the one entry with a name. The others have a null name and
    // still read as 0.
    for (int code = FLOAT_DEBUG_FIRST; code < FLOAT_DEBUG_LAST; ++code) {
        EXPECT_EQ(GetDebugVarName(code), nullptr) << code;
        EXPECT_EQ(GetFloatParam(code), 0.0f) << code;
    }
    EXPECT_EQ(GetFloatParam(FLOAT_DEBUG_LAST), 0.0f);
    // One code beyond each end, then a valid parameter outside the table: none may return a name.
    EXPECT_EQ(GetDebugVarName(FLOAT_DEBUG_FIRST - 1), nullptr);
    EXPECT_EQ(GetDebugVarName(FLOAT_DEBUG_LAST + 1), nullptr);
    EXPECT_EQ(GetDebugVarName(FLOAT_SATURATION), nullptr);
}

TEST(Parameters, WorkWithoutInitLibrary) {
    expectInFreshProcess([] {
        // Nothing in this process has touched the GPU: the parameter functions need no device.
        SetFloatParam(FLOAT_SATURATION, 0.25f);
        EXPECT_EQ(GetFloatParam(FLOAT_SATURATION), 0.25f);
        EXPECT_EQ(GetIntParam(INT_GPU_PROCESSING), 1);
        EXPECT_EQ(GetBandCount(1024, 1024), 9) << "and neither does the band count";
    });
}

// The expected values fit round(log2(shorter side)) - 1. For 6 that is 2.58, rounded to 3, giving
// 2; for 3000 it is 11.55, rounded to 12, giving 11. A shorter side of 5 gives 0 although the
// formula alone would say 1, and zero or negative sides give 0 as well.
TEST(Library, BandCountFollowsTheShorterSideRoundedInLog2) {
    struct Case {
        int width, height, bands;
    };
    // log2(1448) = 10.4998 and log2(1449) = 10.5008: the rounding's edge.
    for (const Case& c : {Case{6, 6, 2}, Case{100, 6, 2}, Case{5, 100, 0}, Case{100, 0, 0}, Case{-8, 8, 0},
                          Case{1448, 1448, 9}, Case{1449, 2000, 10}, Case{4000, 3000, 11}})
        EXPECT_EQ(GetBandCount(c.width, c.height), c.bands) << c.width << "x" << c.height;
}

// A fresh process is needed because the size must still be 0, and other tests load images.
TEST(Library, InitLibraryReportsReadyAndKeepsItsResult) {
    expectInFreshProcess([] {
        EXPECT_EQ(InitLibrary(), 1);
        EXPECT_EQ(InitLibrary(), 1);
        EXPECT_EQ(GetIntParam(INT_IMAGE_WIDTH), 0);
        EXPECT_EQ(GetIntParam(INT_IMAGE_HEIGHT), 0);
    });
}

}  // namespace
