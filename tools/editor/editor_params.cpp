/*
 * Ties the fields of LibraryParams to their names in the edit scripts through one table of member
 * pointers. Listing, comparing and assigning settings all walk that table, so a new parameter
 * needs a row in it to be listed, seen as changed or set.
 */
#include "editor_params.h"

#include <cstring>

#include "lumabrush.h"

namespace editor {

namespace {

// A field of LibraryParams by the script's parameter name.
struct Field {
    const char* name;
    // Exactly one of f and b is set in each row; the code tests f first and takes a null f to mean
    // that b is valid.
    float LibraryParams::*f;
    bool LibraryParams::*b;
};

const Field kFields[] = {
    {"saturation", &LibraryParams::saturation, nullptr},
    {"brush_strength", &LibraryParams::brushStrength, nullptr},
    {"halo_scale", &LibraryParams::haloScale, nullptr},
    {"band_scale_min", &LibraryParams::bandScaleMin, nullptr},
    {"band_scale_max", &LibraryParams::bandScaleMax, nullptr},
    {"display_log_min", &LibraryParams::displayLogMin, nullptr},
    {"display_log_max", &LibraryParams::displayLogMax, nullptr},
    {"contrast_compression", &LibraryParams::contrastCompression, nullptr},
    {"compression_mode", nullptr, &LibraryParams::compressionMode},
};

// A bool travels as 1.0 or 0.0, and assign reads a value above 0 back as true.
cli::ParamSetting settingOf(const Field& field, const LibraryParams& p) {
    cli::ParamSetting s;
    s.info = cli::findParam(field.name);
    s.value = field.f ? static_cast<double>(p.*field.f) : (p.*field.b ? 1.0 : 0.0);
    return s;
}

// By bits, an unchanged NaN equals itself and is not reported as a change on each comparison,
// while 0.0 and -0.0 differ.
bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

std::vector<cli::ParamSetting> allSettings(const LibraryParams& p) {
    std::vector<cli::ParamSetting> out;
    for (const Field& field : kFields) out.push_back(settingOf(field, p));
    return out;
}

std::vector<cli::ParamSetting> changedSettings(const LibraryParams& from, const LibraryParams& to) {
    std::vector<cli::ParamSetting> out;
    for (const Field& field : kFields) {
        const bool same = field.f ? sameFloat(from.*field.f, to.*field.f) : from.*field.b == to.*field.b;
        if (!same) out.push_back(settingOf(field, to));
    }
    return out;
}

bool assign(LibraryParams& p, const cli::ParamSetting& s) {
    // A null info, which the loop would otherwise dereference, is answered like an unknown name
    // and leaves p untouched.
    if (!s.info) return false;
    for (const Field& field : kFields) {
        if (std::strcmp(field.name, s.info->name) != 0) continue;
        if (field.f)
            p.*field.f = static_cast<float>(s.value);
        else
            p.*field.b = s.value > 0;
        return true;
    }
    return false;
}

bool operator==(const BrushSettings& a, const BrushSettings& b) {
    return a.radius == b.radius && sameFloat(a.softness, b.softness) && sameFloat(a.intensity, b.intensity);
}

}  // namespace editor
