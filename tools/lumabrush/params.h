// The named parameters that edit scripts and --set may change, with their
// library codes and value kinds.
#pragma once

#include <string>
#include <vector>

namespace cli {

enum class ParamKind { Float, Flag };

struct ParamInfo {
    const char* name;
    int code;
    ParamKind kind;
};

// The parameter called name, or null.
const ParamInfo* findParam(const std::string& name);

// Every parameter, in the order of the table.
std::vector<const ParamInfo*> allParams();

// All names, comma separated, for error messages and help texts.
std::string paramNames();

// One parameter setting in the order it is to be applied.
struct ParamSetting {
    const ParamInfo* info = nullptr;
    double value = 0.0;  // a flag's integer value (SetIntParam stores value > 0)
};

// Checks that value suits the parameter: a finite number within float range,
// and for a flag an integer. Returns an empty string or the reason.
std::string checkParamValue(const ParamInfo& info, double value);

// Parses "NAME=VALUE" as given to --set. On failure returns false and sets
// error to a message that names the argument.
bool parseSetArgument(const std::string& argument, ParamSetting& out, std::string& error);

}  // namespace cli
