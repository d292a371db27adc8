// The generator's input language: one recorded queue operation and the operation
// codes. The kernel's queues record these; the generator turns a list of them into one
// fragment program. Arrays are only names here: the generator never looks inside one.
#pragma once

#include <cstdint>

class Array;

enum OpCode {
    OpCopy = 0, OpSetParam = 1, OpSetConst = 2, OpReciprocal = 3, OpAbs = 4, OpExp2 = 5,
    OpPowParam = 6, OpPowConst = 7, OpLog2 = 8, OpLog = 9, OpLogBase = 10, OpAdd = 11,
    OpAddParam = 12, OpAddConst = 13, OpSub = 14, OpSubParam = 15, OpSubConst = 16, OpMul = 17,
    OpMulParam = 18, OpMulConst = 19, OpDiv = 20, OpDivOnePlus = 21, OpDiffX = 22, OpDiffY = 23,
    OpConvolveX = 24, OpConvolveY = 25, OpDiscardLE = 26, OpDiscardLT = 27, OpDiscardGT = 28,
    OpDiscardGE = 29, OpParamPow = 30, OpConstPow = 31, OpConvolveXY = 32, OpExp = 33,
    OpMin = 34, OpMinParam = 35, OpMinConst = 36, OpMax = 37, OpMaxParam = 38, OpMaxConst = 39,
    OpSign = 40, OpDownsampleBox = 41, OpDownsamplePoint = 42, OpUpsample = 43,
    OpLast = 43,
};

struct QueueItem {
    int32_t op = 0;
    Array* dest = nullptr;   // always a symbol array
    Array* src = nullptr;
    Array* src2 = nullptr;
    const float* param = nullptr;
    int32_t paramCount = 0;
    float value = 0.0f;
};
