// The texture formats of the device layer, which are also the formats of the kernel's
// arrays (ArrayFormat), and what each one is: its channels, its host data, its storage
// and the GL enums that make it. Every fact about a format is read from this one table.
#pragma once

namespace GpuOps {

enum TextureFormat {
    FormatFloat32x1 = 0,
    FormatFloat32x2 = 1,
    FormatFloat32x4 = 2,
    FormatFloat16x1 = 3,
    FormatFloat16x2 = 4,
    FormatFloat16x4 = 5,
    FormatRgba8 = 6,
};
constexpr int TextureFormatCount = FormatRgba8 + 1;

struct TextureFormatFacts {
    int internalFormat;           // GL storage
    unsigned int transferFormat;  // GL format of the host data
    unsigned int transferType;    // GL type of the host data
    int channels;                 // 1, 2 or 4
    bool floatData;               // host data of floats (else of bytes)
    bool halfFloat;               // storage of half floats: what it stores is rounded
    int bytesPerTexel;            // host data
    int storageBytes;             // texture memory
    const char* storageName;      // as the device requirements name it: "R32F", ...
};

bool isTextureFormat(int format);
// The facts of a format; those of FormatFloat32x1 for a code that is none.
const TextureFormatFacts& textureFormat(int format);

}  // namespace GpuOps
