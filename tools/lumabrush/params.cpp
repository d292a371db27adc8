/*
 * Keeps one table of the named parameters and turns NAME=VALUE text into settings that refer to
 * it. Lookups, help texts and the session's list of defaults all read this table, so a new row
 * reaches them together. Parsing finds the row first, because its kind decides which values are
 * accepted.
 */
#include "params.h"

#include <cerrno>
#include <cmath>
#include <cfloat>
#include <climits>
#include <cstdlib>

#include "lumabrush.h"

namespace cli {

namespace {

// Settings hold pointers into this table, which stay valid because it is static and constant.
const ParamInfo kParams[] = {
    {"saturation", FLOAT_SATURATION, ParamKind::Float},
    {"brush_strength", FLOAT_BRUSH_STRENGTH, ParamKind::Float},
    {"halo_scale", FLOAT_HALO_SCALE, ParamKind::Float},
    {"band_scale_min", FLOAT_BAND_SCALE_MIN, ParamKind::Float},
    {"band_scale_max", FLOAT_BAND_SCALE_MAX, ParamKind::Float},
    {"display_log_min", FLOAT_DISPLAY_LOG_MIN, ParamKind::Float},
    {"display_log_max", FLOAT_DISPLAY_LOG_MAX, ParamKind::Float},
    {"contrast_compression", FLOAT_CONTRAST_COMPRESSION, ParamKind::Float},
    {"compression_mode", INT_COMPRESSION_MODE, ParamKind::Flag},
    {"show_mask_outline", INT_SHOW_MASK_OUTLINE, ParamKind::Flag},
    {"show_mask", INT_SHOW_MASK, ParamKind::Flag},
    {"spare_a", FLOAT_SPARE_A, ParamKind::Float},
    {"spare_flag_a", INT_SPARE_FLAG_A, ParamKind::Flag},
    {"spare_flag_b", INT_SPARE_FLAG_B, ParamKind::Flag},
};

}  // namespace

const ParamInfo* findParam(const std::string& name) {
    for (const ParamInfo& p : kParams)
        if (name == p.name) return &p;
    return nullptr;
}

std::vector<const ParamInfo*> allParams() {
    std::vector<const ParamInfo*> out;
    for (const ParamInfo& p : kParams) out.push_back(&p);
    return out;
}

std::string paramNames() {
    std::string out;
    for (const ParamInfo& p : kParams) {
        if (!out.empty()) out += ", ";
        out += p.name;
    }
    return out;
}

// The bounds keep the later narrowing to int or float in range: 1e39 is a finite double but
// exceeds FLT_MAX, and 1.5 is refused for a flag because it differs from its floor, 1.
std::string checkParamValue(const ParamInfo& info, double value) {
    if (!std::isfinite(value)) return "expected a finite number";
    if (info.kind == ParamKind::Flag) {
        if (value != std::floor(value) || value < INT_MIN || value > INT_MAX) return "expected an integer (0 or 1)";
    } else if (std::fabs(value) > FLT_MAX) {
        return "value out of range";
    }
    return {};
}

bool parseSetArgument(const std::string& argument, ParamSetting& out, std::string& error) {
    const std::string where = "--set " + argument + ": ";
    const size_t eq = argument.find('=');
    if (eq == std::string::npos) {
        error = where + "expected NAME=VALUE";
        return false;
    }
    const std::string name = argument.substr(0, eq);
    const std::string text = argument.substr(eq + 1);
    const ParamInfo* info = findParam(name);
    if (!info) {
        error = where + "unknown parameter \"" + name + "\" (known: " + paramNames() + ")";
        return false;
    }
    // Set before the value is checked, so out is meaningful only when the function returns true.
    out.info = info;
    if (info->kind == ParamKind::Flag && (text == "true" || text == "false")) {
        out.value = text == "true" ? 1 : 0;
        return true;
    }
    char* end = nullptr;
    errno = 0;
    // Empty text skips strtod and leaves end null; the test below must therefore look at
    // text.empty() before it reads *end.
    const double v = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
    // A nonzero *end means trailing characters, as in "1.5x"; ERANGE catches numbers such as
    // 1e999.
    if (text.empty() || *end != '\0' || errno == ERANGE) {
        error = where + (info->kind == ParamKind::Flag ? "expected an integer (0 or 1)" : "expected a number");
        return false;
    }
    const std::string reason = checkParamValue(*info, v);
    if (!reason.empty()) {
        error = where + reason;
        return false;
    }
    out.value = v;
    return true;
}

}  // namespace cli
