// The one object behind every export: parameters, the copy of them that processing
// reads, the debug table, and (as they are added) the brush queue and the per-image
// state.
#pragma once

#include "processor/parameters.h"

class Processor {
public:
    static const int DebugEntries = 20;

    Parameters live;      // written by the parameter setters
    Parameters settings;  // copied from live at the start of every process()
    DebugEntry debug[DebugEntries];

    Processor();

    // Parameter access by numeric code (no GPU, no lock).
    void setFloatParam(int code, float value);
    float getFloatParam(int code) const;
    void setIntParam(int code, int value);
    int getIntParam(int code) const;
    const char* debugVarName(int code) const;

    int imageWidth() const;
    int imageHeight() const;
};
