/*
 * Turns picture files into the sample layouts the library takes, and writes rendered pixels back
 * to disk. The extension and sample type choose a route: a Radiance file is only probed here and
 * loaded by the library from its path, 8-bit integer files become RGBA bytes, and other samples
 * become linear float RGB. The probe records that route in ImageFileInfo, and both the pixel
 * readers and sendInputToLibrary branch on it, so an image must be read before it is sent. Output
 * functions pack pixels into three channels, except for raw .rgba, and go through a temporary file
 * that is renamed over the target.
 */
#include "image_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <stb/stb_image.h>

#include "file_kinds.h"
#include "input_file.h"
#include "lumabrush.h"
#include "text_escape.h"

namespace cli {

namespace fs = std::filesystem;
namespace oiio = OIIO;

namespace {

// The cli:: matters: an unqualified call would find this overload ahead of the one for strings,
// and a string converts back to a path.
std::string quoted(const fs::path& p) { return cli::quoted(p.string()); }

// The first line of OpenImageIO's error text, with the descriptor path it was given
// replaced by the file's own name.
std::string oiioError(std::string text, const std::string& alias, const fs::path& path) {
    if (text.empty()) text = "unknown error";
    const size_t newline = text.find('\n');
    if (newline != std::string::npos) text.erase(newline);
    // The search resumes behind the inserted path because that path may contain the alias itself.
    // With alias "a.png" and path "out/a.png", searching again from the same place would find the
    // new text and never end. An empty alias would match everywhere, so it skips the loop.
    for (size_t at = 0; !alias.empty() && (at = text.find(alias, at)) != std::string::npos;) {
        text.replace(at, alias.size(), path.string());
        at += path.string().size();
    }
    return text;
}

// An input open through OpenImageIO on a descriptor of our own: the file was opened
// without blocking and checked to be a regular file, then the plugin chosen by the
// extension reads it through /proc/self/fd, so that it can never be swapped for a FIFO
// between the check and the read.
struct OiioInput {
    // Owns the descriptor that alias names, so it has to stay open for as long as the reader is in
    // use.
    File file;
    std::string alias;
    std::unique_ptr<oiio::ImageInput> in;

    bool open(const fs::path& path, std::string& error) {
        file = openInputFile(path, error);
        if (!file) return false;
        // Descriptor 5 gives "/proc/self/fd/5". The name means something only inside this process
        // and while file is open, which is why oiioError swaps it for the real path in messages.
        alias = "/proc/self/fd/" + std::to_string(fileno(file.get()));
        // The alias has no extension, so the reader is chosen from the real path, with the dot
        // removed: "photo.EXR" gives "exr".
        std::string ext = lowerExtension(path);
        if (!ext.empty()) ext.erase(0, 1);
        in = oiio::ImageInput::create(ext);
        // There is no reader object to ask for the reason here, so it comes from OpenImageIO's
        // global error text.
        if (!in) {
            error = quoted(path) + ": no reader for this extension (" + oiioError(oiio::geterror(), alias, path) + ")";
            return false;
        }
        oiio::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);  // the bytes as stored, as stb_image gives them
        oiio::ImageSpec imageSpec;
        if (!in->open(alias, imageSpec, config)) {
            error = quoted(path) + ": " + oiioError(in->geterror(), alias, path);
            // Dropping the reader keeps the destructor from closing one that never opened.
            in.reset();
            return false;
        }
        return true;
    }
    // The body runs before the members are destroyed, so the reader is closed while its descriptor
    // is still open. Fetching the error afterwards discards any message still pending.
    ~OiioInput() {
        if (in) {
            in->close();
            (void)in->geterror();
        }
    }
};

// The unsigned char parameter is needed because std::tolower is undefined for negative values,
// which bytes above 127 can be in a plain char.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The transfer function a colour space name stands for.
enum class Transfer { Linear, Srgb, Rec709, Gamma };

// The defaults describe linear samples, so the linear branches of transferFor set only the name.
// gamma is read only when kind is Gamma, and name is text for the user.
struct TransferChoice {
    Transfer kind = Transfer::Linear;
    float gamma = 1.0f;
    std::string name;
};

// Floating-point samples are linear unless the file says otherwise; integer samples are
// sRGB-encoded unless the file says otherwise (OpenImageIO's names: "sRGB", "Linear",
// "linear", "Rec709", "GammaX.Y"; OpenImageIO labels PFM files "Rec709": floats in its
// primaries, linear).
TransferChoice transferFor(const std::string& colorSpace, bool floatingPoint) {
    // The tests run from the most specific name to the fallback, and a name that none of them
    // recognises is decided by the sample type alone.
    const std::string cs = lower(colorSpace);
    TransferChoice t;
    if (cs.rfind("gamma", 0) == 0) {
        char* end = nullptr;
        const float g = std::strtof(cs.c_str() + 5, &end);
        // "Gamma2.2" is parsed from its sixth character and gives 2.2, named "gamma 2.2". A bare
        // "gamma", or a value that is zero, negative or not finite, falls through to the later
        // tests and ends at the default for the sample type.
        if (end != cs.c_str() + 5 && std::isfinite(g) && g > 0.0f) {
            t.kind = Transfer::Gamma;
            t.gamma = g;
            char text[32];
            std::snprintf(text, sizeof text, "gamma %g", static_cast<double>(g));
            t.name = text;
            return t;
        }
    }
    // The second condition keeps linear spaces with sRGB primaries out: "lin_srgb" contains "srgb"
    // but is caught by the linear test that follows.
    if (cs.find("srgb") != std::string::npos && cs.find("lin") == std::string::npos) {
        t.kind = Transfer::Srgb;
        t.name = "sRGB";
        return t;
    }
    if (cs.rfind("lin", 0) == 0 || cs == "scene_linear" || cs == "acescg" || cs == "aces") {
        t.name = "none (linear)";
        return t;
    }
    if (cs == "rec709" && !floatingPoint) {
        t.kind = Transfer::Rec709;
        t.name = "Rec. 709";
        return t;
    }
    if (floatingPoint) {
        t.name = "none (linear)";
    } else {
        // Integer samples with an unrecognised name are decoded as sRGB too; the longer text
        // appears only when the file gave no name at all.
        t.kind = Transfer::Srgb;
        t.name = cs.empty() ? "sRGB (the file names no colour space)" : "sRGB";
    }
    return t;
}

float undoTransfer(const TransferChoice& t, float v) {
    switch (t.kind) {
        case Transfer::Linear: return v;
        case Transfer::Srgb:
            // Negative samples take the straight segment near black, so std::pow never gets a
            // negative base. The Rec. 709 branch works the same way, and the gamma branch returns
            // anything not above zero unchanged.
            return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        case Transfer::Rec709:
            return v < 0.081f ? v / 4.5f : std::pow((v + 0.099f) / 1.099f, 1.0f / 0.45f);
        case Transfer::Gamma: return v > 0.0f ? std::pow(v, t.gamma) : v;
    }
    return v;
}

// These are OpenImageIO's plugin names, and .pfm files are read by its pnm plugin. The results are
// also compared in code: readEightBit tests for "JPEG", so changing that text would change which
// decoder runs.
std::string formatName(const std::string& oiioFormat) {
    if (oiioFormat == "openexr") return "OpenEXR";
    if (oiioFormat == "tiff") return "TIFF";
    if (oiioFormat == "png") return "PNG";
    if (oiioFormat == "jpeg") return "JPEG";
    if (oiioFormat == "pnm") return "PFM";
    return oiioFormat;
}

// The integer cases leave floatingPoint as it was, so out must be freshly reset, as probeThrough
// does. The bit count and that flag together decide the input route.
void describeSamples(const oiio::TypeDesc& type, ImageFileInfo& out) {
    switch (type.basetype) {
        case oiio::TypeDesc::UINT8:
        case oiio::TypeDesc::INT8:
            out.bitsPerSample = 8;
            out.sampleType = "8-bit";
            break;
        case oiio::TypeDesc::UINT16:
        case oiio::TypeDesc::INT16:
            out.bitsPerSample = 16;
            out.sampleType = "16-bit";
            break;
        case oiio::TypeDesc::HALF:
            out.bitsPerSample = 16;
            out.floatingPoint = true;
            out.sampleType = "16-bit half float";
            break;
        case oiio::TypeDesc::FLOAT:
            out.bitsPerSample = 32;
            out.floatingPoint = true;
            out.sampleType = "32-bit float";
            break;
        case oiio::TypeDesc::DOUBLE:
            out.bitsPerSample = 64;
            out.floatingPoint = true;
            out.sampleType = "64-bit float";
            break;
        default:
            // type.size() is in bytes, so a 32-bit integer type gives 4 * 8 = 32 and the text
            // "32-bit".
            out.bitsPerSample = static_cast<int>(type.size() * 8);
            out.sampleType = std::to_string(out.bitsPerSample) + "-bit";
            break;
    }
}

bool probeThrough(OiioInput& input, const fs::path& path, ImageFileInfo& out, std::string& error) {
    // This refers to the reader's own header, which changes when the reader seeks to another
    // image. Everything needed from it is therefore copied into out or checked before the seeks at
    // the end.
    const oiio::ImageSpec& imageSpec = input.in->spec();
    out = ImageFileInfo{};
    out.format = formatName(input.in->format_name());
    out.width = imageSpec.width;
    out.height = imageSpec.height;
    out.channels = imageSpec.nchannels;
    // The list of names may be shorter than the channel count. Three channels with only R and G
    // named are shown as "R, G, ?".
    for (int c = 0; c < imageSpec.nchannels; ++c)
        out.channelNames += (c ? ", " : "") + (c < static_cast<int>(imageSpec.channelnames.size()) ? imageSpec.channelnames[c]
                                                                                              : std::string("?"));
    describeSamples(imageSpec.format, out);
    out.colorSpace = imageSpec.get_string_attribute("oiio:ColorSpace");
    // x and y place the stored pixels, while the full_ values describe the display window around
    // or inside them. writeSceneImage can put the same frame into an OpenEXR output.
    out.frame.x = imageSpec.x;
    out.frame.y = imageSpec.y;
    out.frame.displayX = imageSpec.full_x;
    out.frame.displayY = imageSpec.full_y;
    out.frame.displayWidth = imageSpec.full_width;
    out.frame.displayHeight = imageSpec.full_height;
    // Only 8-bit integer samples stay encoded bytes. A 16-bit PNG or TIFF takes the float route,
    // where readFloat undoes its transfer function.
    out.route = out.bitsPerSample == 8 && !out.floatingPoint ? InputRoute::EightBit : InputRoute::Float;
    // readFloat calls transferFor with the same two values, so the name reported here is the curve
    // that is applied.
    out.transfer = out.route == InputRoute::EightBit ? "none (8-bit, handed over as bytes)"
                                                     : transferFor(out.colorSpace, out.floatingPoint).name;
    if (imageSpec.depth > 1) {
        error = quoted(path) + ": a volume image (depth " + std::to_string(imageSpec.depth) + "), not a picture";
        return false;
    }
    if (imageSpec.nchannels < 1) {
        error = quoted(path) + ": no channels";
        return false;
    }
    // The size is checked here, before readEightBit and readFloat allocate buffers from these
    // dimensions.
    const std::string reason = checkImageSize(out.width, out.height);
    if (!reason.empty()) {
        error = quoted(path) + ": " + reason;
        return false;
    }
    // The images after the first (a multi-part OpenEXR file, a multi-page TIFF) are
    // counted, not read. Seeking replaces the header read above, so it comes last, and
    // the first image is made current again; a failed seek's message is cleared.
    while (input.in->seek_subimage(out.images, 0)) ++out.images;
    (void)input.in->geterror();
    // The pixel readers take width, height and channels from spec(), which describes the current
    // image. Left on a later page of a TIFF, they would size their buffers from the wrong header.
    if (out.images > 1 && !input.in->seek_subimage(0, 0)) {
        error = quoted(path) + ": cannot go back to its first image (" + oiioError(input.in->geterror(), input.alias, path) + ")";
        return false;
    }
    return true;
}

// The channel of name (case-insensitive) or -1.
int channelNamed(const oiio::ImageSpec& imageSpec, const char* name) {
    // The whole name has to match, so a layer channel such as "diffuse.R" does not count as "R".
    // If a name occurs twice, the first one wins.
    for (int c = 0; c < imageSpec.nchannels && c < static_cast<int>(imageSpec.channelnames.size()); ++c)
        if (lower(imageSpec.channelnames[c]) == lower(name)) return c;
    return -1;
}

// Expands 8-bit samples of n channels to R, G, B, A as stb_image does: grey to three
// equal channels, a missing alpha 255.
void expandToRgba(const std::vector<uint8_t>& in, int n, size_t pixels, std::vector<uint8_t>& rgba) {
    // Expects n to be at least 1, which probeThrough has checked, and in to hold pixels * n bytes.
    rgba.resize(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &in[i * n];
        uint8_t* q = &rgba[i * 4];
        // One or two channels mean grey, the second being alpha: 40, 200 becomes 40, 40, 40, 200.
        // From three channels on, the first three are colour and the fourth is alpha; further
        // channels are dropped.
        if (n < 3) {
            q[0] = q[1] = q[2] = p[0];
            q[3] = n == 2 ? p[1] : 255;
        } else {
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
            q[3] = n >= 4 ? p[3] : 255;
        }
    }
}

bool readEightBit(OiioInput& input, const fs::path& path, InputImage& out, std::string& error) {
    const oiio::ImageSpec& imageSpec = input.in->spec();
    // The cast comes first so that the product is computed in size_t and not in int.
    const size_t pixels = static_cast<size_t>(imageSpec.width) * imageSpec.height;
    if (out.info.format == "JPEG") {
        // stb_image, as before: its rounding is what 8-bit JPEG renderings have always had.
        File f = openInputFile(path, error);
        if (!f) return false;
        int w = 0, h = 0, n = 0;
        // The final 4 asks for RGBA whatever the file holds, so the result is w * h * 4 bytes and
        // needs no expandToRgba. n receives the file's own channel count and is not used.
        stbi_uc* data = stbi_load_from_file(f.get(), &w, &h, &n, 4);
        if (!data) {
            error = quoted(path) + ": cannot decode (" + stbi_failure_reason() + ")";
            return false;
        }
        // The JPEG is opened a second time here, so it may no longer be the file that was probed.
        // The copy below takes its length from the probed header, and with a smaller picture it
        // would read past the decoded data.
        if (w != imageSpec.width || h != imageSpec.height) {
            stbi_image_free(data);
            error = quoted(path) + ": changed while it was read";
            return false;
        }
        out.rgba.assign(data, data + pixels * 4);
        stbi_image_free(data);
        return true;
    }
    std::vector<uint8_t> samples(pixels * imageSpec.nchannels);
    if (!input.in->read_image(0, 0, 0, imageSpec.nchannels, oiio::TypeDesc::UINT8, samples.data())) {
        error = quoted(path) + ": cannot decode (" + oiioError(input.in->geterror(), input.alias, path) + ")";
        return false;
    }
    expandToRgba(samples, imageSpec.nchannels, pixels, out.rgba);
    return true;
}

bool readFloat(OiioInput& input, const fs::path& path, InputImage& out, std::string& error) {
    const oiio::ImageSpec& imageSpec = input.in->spec();
    const size_t pixels = static_cast<size_t>(imageSpec.width) * imageSpec.height;
    const int n = imageSpec.nchannels;
    // Holds every channel interleaved. OpenImageIO scales integer samples to 0..1 when asked for
    // float, so a 16-bit 65535 arrives as 1.0, the range undoTransfer works in.
    std::vector<float> samples(pixels * n);
    if (!input.in->read_image(0, 0, 0, n, oiio::TypeDesc::FLOAT, samples.data())) {
        error = quoted(path) + ": cannot decode (" + oiioError(input.in->geterror(), input.alias, path) + ")";
        return false;
    }
    // R, G, B by name where the file names them, else the first three channels; one
    // channel (Y, or anything alone) is grey.
    int r = channelNamed(imageSpec, "R"), g = channelNamed(imageSpec, "G"), b = channelNamed(imageSpec, "B");
    // All three names must be present for the lookup to count. Channels stored as A, B, G, R give
    // r = 3, g = 2, b = 1, so the stored order does not matter.
    if (r < 0 || g < 0 || b < 0) {
        const int y = channelNamed(imageSpec, "Y");
        // A Y channel is used as grey even beside other channels. Without one, a file of one or
        // two channels uses channel 0, because indexes 1 and 2 might not exist.
        if (y >= 0 || n < 3) {
            r = g = b = y >= 0 ? y : 0;
        } else {
            r = 0;
            g = 1;
            b = 2;
        }
    }
    const TransferChoice t = transferFor(out.info.colorSpace, out.info.floatingPoint);
    // Only the three chosen channels are kept, so alpha and any extra channels end here.
    out.rgb.resize(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        const float* p = &samples[i * n];
        out.rgb[3 * i + 0] = undoTransfer(t, p[r]);
        out.rgb[3 * i + 1] = undoTransfer(t, p[g]);
        out.rgb[3 * i + 2] = undoTransfer(t, p[b]);
    }
    return true;
}

}  // namespace

// ---- reading ---------------------------------------------------------------------------

std::string checkImageSize(int width, int height) {
    // An empty result means the size is accepted; otherwise the text is a reason that callers put
    // behind the file name.
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width < LUMABRUSH_MIN_SIDE || height < LUMABRUSH_MIN_SIDE)
        return "image " + size + " is too small (each side must be at least " +
               std::to_string(LUMABRUSH_MIN_SIDE) + " pixels)";
    // Widened before multiplying: 100000x100000 is 10,000,000,000 pixels, which does not fit an
    // int and could otherwise pass as a small number.
    if (static_cast<long long>(width) * height > LUMABRUSH_MAX_PIXELS)
        return "image " + size + " is too large (at most " + std::to_string(LUMABRUSH_MAX_PIXELS) + " pixels)";
    return {};
}

bool probeRadianceFile(const fs::path& path, RgbeHeader& header, float& stonits, std::string& error) {
    header = RgbeHeader{};
    // The tools' own open first, for the same messages as every other input.
    if (!openInputFile(path, error)) return false;
    // probeRgbeFile reports success as 0, the reverse of the bool functions around it. It opens
    // the file again by path, as the File from the check above is closed as soon as that test
    // ends.
    if (probeRgbeFile(path.c_str(), &header, &stonits) == 0) return true;
    error = quoted(path) + ": " + rgbeFailureReason();
    return false;
}

// Fills out from the header alone, without decoding pixels. Radiance files go through the
// library's own probe, other known extensions through OpenImageIO, and unknown ones are refused
// before any file is opened.
bool probeImageFile(const fs::path& path, ImageFileInfo& out, std::string& error) {
    if (inputKindOf(path) == InputKind::Radiance) {
        out = ImageFileInfo{};
        if (!probeRadianceFile(path, out.radiance, out.stonits, error)) return false;
        out.route = InputRoute::Radiance;
        out.format = "Radiance RGBE";
        out.width = out.radiance.width;
        out.height = out.radiance.height;
        out.channels = 3;
        out.channelNames = "R, G, B";
        out.bitsPerSample = 32;
        out.floatingPoint = true;
        out.sampleType = "RGBE (8-bit mantissas, shared exponent)";
        out.colorSpace = "linear";
        out.transfer = "none (linear)";
        const std::string reason = checkImageSize(out.width, out.height);
        if (!reason.empty()) {
            error = quoted(path) + ": " + reason;
            return false;
        }
        return true;
    }
    if (inputKindOf(path) == InputKind::Unknown) {
        const std::string ext = path.extension().string();
        error = "unsupported input extension " + cli::quoted(ext.empty() ? "(none)" : ext) + " (expected " +
                kInputExtensions + ")";
        return false;
    }
    OiioInput input;
    return input.open(path, error) && probeThrough(input, path, out, error);
}

bool readInputImage(const fs::path& path, InputImage& out, std::string& error) {
    out = InputImage{};
    // A Radiance file is finished after its header: rgba and rgb stay empty, and
    // sendInputToLibrary later passes the path. An unknown extension also goes this way and gets
    // its error message from probeImageFile.
    if (inputKindOf(path) != InputKind::Image) return probeImageFile(path, out.info, error);
    OiioInput input;
    // Probe and pixel read share one open input, so the header that sizes the buffers and the
    // decoded samples come from the same file. JPEG is the exception, handled in readEightBit.
    if (!input.open(path, error) || !probeThrough(input, path, out.info, error)) return false;
    return out.info.route == InputRoute::EightBit ? readEightBit(input, path, out, error)
                                                  : readFloat(input, path, out, error);
}

bool sendInputToLibrary(const fs::path& path, const InputImage& image, std::string& error) {
    const int w = image.info.width, h = image.info.height;
    switch (image.info.route) {
        case InputRoute::Radiance:
            // The library reads the file itself here, so it must still be at path when the image
            // is sent.
            if (!LoadInputHDR(path.c_str())) {
                error = quoted(path) + ": the library could not load this Radiance file";
                return false;
            }
            break;
        case InputRoute::EightBit:
            // The outcome of this call is judged only by the size comparison after the switch.
            SetInputLDRImage(FORMAT_LDR_INPUT, w, h, image.rgba.data());
            break;
        case InputRoute::Float:
            if (!SetInputHDRImage(FORMAT_HDR_RGB_F32, w, h, image.rgb.data())) {
                error = quoted(path) + ": the library refused the image (" + std::to_string(w) + "x" +
                        std::to_string(h) + ")";
                return false;
            }
            break;
    }
    // Asks the library which size it now holds. This also catches a Radiance file whose dimensions
    // changed between the probe and the load.
    if (GetIntParam(INT_IMAGE_WIDTH) != w || GetIntParam(INT_IMAGE_HEIGHT) != h) {
        error = quoted(path) + ": the library refused the image (" + std::to_string(w) + "x" + std::to_string(h) + ")";
        return false;
    }
    return true;
}

// Accepts only pictures on the 8-bit route; 16-bit, float and Radiance inputs are refused with
// their sample type in the message.
bool readLdrImage(const fs::path& path, LdrImage& out, std::string& error) {
    InputImage image;
    if (!readInputImage(path, image, error)) return false;
    if (image.info.route != InputRoute::EightBit) {
        error = quoted(path) + ": not an 8-bit image (" + image.info.sampleType + ")";
        return false;
    }
    out.width = image.info.width;
    out.height = image.info.height;
    // This is the file's own channel count. rgba holds four bytes per pixel regardless, so it must
    // not be used as the stride.
    out.channels = image.info.channels;
    out.rgba = std::move(image.rgba);
    return true;
}

// ---- writing ---------------------------------------------------------------------------

namespace {

// Covers early exits, such as an exception from the write callback. On the normal path
// writeFileAtomically releases the pointer and closes the file itself, because a deleter cannot
// report a failed fclose.
struct FileCloserForWrite {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

// Writes samples (width x height x channels of type) through OpenImageIO's writer for
// path's extension, to the file called name, or into memory when a proxy is given.
bool writeThroughOiio(const fs::path& path, const std::string& name, const oiio::ImageSpec& imageSpec,
                      oiio::TypeDesc type, const void* samples, oiio::Filesystem::IOProxy* memory,
                      std::string& error) {
    std::string ext = lowerExtension(path);
    if (!ext.empty()) ext.erase(0, 1);
    std::unique_ptr<oiio::ImageOutput> out = oiio::ImageOutput::create(ext);
    if (!out) {
        error = "cannot write " + quoted(path) + ": " + oiioError(oiio::geterror(), name, path);
        return false;
    }
    // The proxy has to be set before open, which would otherwise create a file called name. Each
    // step runs only if the one before it succeeded.
    bool ok = (!memory || out->set_ioproxy(memory)) && out->open(name, imageSpec) && out->write_image(type, samples);
    // close() stands first so that it runs even after a failed step. Its own failure counts as
    // well, since a writer may flush its last data only here.
    ok = out->close() && ok;
    if (!ok) error = "cannot write " + quoted(path) + ": " + oiioError(out->geterror(), name, path);
    return ok;
}

// Writes samples (width x height x channels of type) atomically to path. The PNG and
// JPEG writers cannot be trusted with a file that fails under them: the PNG writer
// ignores a short write (a full disk) and reports success over a cut-off file, and
// libjpeg, under the JPEG writer, ends the process on one, leaving the temporary file.
// Those two encode into memory, where no write fails, and the bytes go to the file
// through writeFileAtomically, which checks every write. The TIFF, OpenEXR and
// Radiance writers report a failed write themselves and write the file directly
// (OpenImageIO's TIFF writer cannot write into memory).
bool writeWithOiio(const fs::path& path, const oiio::ImageSpec& imageSpec, oiio::TypeDesc type, const void* samples,
                   std::string& error) {
    const OutputKind kind = outputKindOf(path);
    if (kind != OutputKind::Png && kind != OutputKind::Jpeg) {
        return writeFileAtomicallyByName(
            path,
            [&](const std::string& name, std::string& err) {
                return writeThroughOiio(path, name, imageSpec, type, samples, nullptr, err);
            },
            error);
    }
    std::vector<unsigned char> encoded;
    // The proxy appends to encoded by reference, so the vector has to outlive it.
    oiio::Filesystem::IOVecOutput memory(encoded);
    // With a proxy no file of this name is created; it only gives the writer a name and lets
    // oiioError expand it to the full path.
    if (!writeThroughOiio(path, path.filename().string(), imageSpec, type, samples, &memory, error)) return false;
    return writeFileAtomically(
        path, [&](std::FILE* f) { return std::fwrite(encoded.data(), 1, encoded.size(), f) == encoded.size(); },
        error);
}

// Describes a three-channel file in the given sample type, with the settings that suit the
// extension. Radiance output reaches the default case and gets no compression attribute.
oiio::ImageSpec specFor(const fs::path& path, int width, int height, oiio::TypeDesc type,
                        const OutputOptions& options, bool scene) {
    oiio::ImageSpec imageSpec(width, height, 3, type);
    // This labels the samples and converts nothing: callers pass display-encoded values for a
    // rendering and linear ones for the scene image.
    imageSpec.attribute("oiio:ColorSpace", scene ? "Linear" : "sRGB");
    switch (outputKindOf(path)) {
        case OutputKind::Png:
            imageSpec.attribute("png:compressionLevel", options.pngCompression);
            imageSpec.attribute("compression", "zip:" + std::to_string(options.pngCompression));
            break;
        case OutputKind::Jpeg:
            imageSpec.attribute("compression", "jpeg:" + std::to_string(options.quality));
            imageSpec.attribute("CompressionQuality", options.quality);
            break;
        case OutputKind::Tiff:
        case OutputKind::Exr:
            imageSpec.attribute("compression", "zip");
            // zip is lossless, so neither quality nor pngCompression has a part in these two
            // formats.
            break;
        default: break;
    }
    return imageSpec;
}

}  // namespace

// Accepts the same combinations as writeSceneImage, and the two must stay in step. A .tif can go
// either way: with floatSamples it holds the scene image, without it a rendering.
bool isSceneReferredOutput(const fs::path& path, const OutputOptions& options) {
    const OutputKind kind = outputKindOf(path);
    return kind == OutputKind::Exr || kind == OutputKind::Hdr || (kind == OutputKind::Tiff && options.floatSamples);
}

// Returns an empty string when the options fit the file. Depth and float samples are tied to the
// extension, while the ranges of quality and PNG compression are checked for every output, even
// one that ignores them.
std::string checkOutputOptions(const fs::path& path, const OutputOptions& options) {
    const OutputKind kind = outputKindOf(path);
    const std::string name = quoted(path);
    if (options.depth != 8 && options.depth != 16) return "depth " + std::to_string(options.depth) + ": expected 8 or 16";
    if (options.depth == 16 && kind != OutputKind::Png && kind != OutputKind::Tiff)
        return name + ": depth 16 is for .png and .tif outputs";
    if (options.depth == 16 && options.floatSamples) return name + ": float samples and depth 16 exclude each other";
    if (options.floatSamples && kind != OutputKind::Exr && kind != OutputKind::Tiff)
        return name + ": float samples are for .exr and .tif outputs";
    if (options.quality < 1 || options.quality > 100)
        return "quality " + std::to_string(options.quality) + ": expected 1 to 100";
    if (options.pngCompression < 0 || options.pngCompression > 9)
        return "PNG compression " + std::to_string(options.pngCompression) + ": expected 0 to 9";
    return {};
}

bool writeFileAtomicallyByName(const fs::path& path,
                               const std::function<bool(const std::string& name, std::string& error)>& write,
                               std::string& error) {
    std::error_code ec;
    // The temporary file goes into the target's own folder because rename cannot move a file
    // across file systems. A bare "a.png" has no parent path and uses ".".
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create folder " + quoted(dir) + ": " + ec.message();
        return false;
    }
    // The temporary file is the file's name behind a dot, cut where the name with its
    // ".XXXXXX" would pass the folder's longest name, so that a name of any valid length
    // can be written.
    std::string name = path.filename().string();
    const long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
    // The 8 covers the leading dot and the seven characters of ".XXXXXX". With a limit of 255 the
    // name may keep 247 bytes: 1 + 247 + 7 = 255. pathconf returns -1 when it fails or knows no
    // limit, and then 255 is assumed.
    const size_t room = (nameMax > 16 ? static_cast<size_t>(nameMax) : size_t{255}) - 8;
    if (name.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 character
        // Only the temporary name is shortened; the rename below still uses the full path.
        name.resize(cut);
    }
    std::string tmpl = (dir / ("." + name + ".XXXXXX")).string();
    // mkstemp replaces the X's in place, so from here on tmpl holds the real name of a file that
    // did not exist before.
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        error = "cannot create a file in " + quoted(dir) + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the permissions a plain create would.
    const mode_t mask = umask(0);
    // umask can only be read by setting it, so the old value is put back at once.
    umask(mask);
    // With the common mask 022 this gives 0666 & ~022 = 0644.
    fchmod(fd, 0666 & ~mask);
    // Only the name is needed from here on, because write opens the file again by it.
    close(fd);
    // Whatever fails before the rename, the target keeps its old content and the temporary file is
    // removed.
    if (!write(tmpl, error)) {
        unlink(tmpl.c_str());
        return false;
    }
    // The rename replaces an existing target in one step, so a reader sees either the old file or
    // the complete new one.
    if (std::rename(tmpl.c_str(), path.c_str()) != 0) {
        error = "cannot rename the finished file to " + quoted(path) + ": " + std::strerror(errno);
        unlink(tmpl.c_str());
        return false;
    }
    return true;
}

// Adds the opening, flushing and closing of a FILE around the callback, which only writes and
// returns whether that worked. It must not close the FILE.
bool writeFileAtomically(const fs::path& path, const std::function<bool(std::FILE*)>& write, std::string& error) {
    return writeFileAtomicallyByName(
        path,
        [&](const std::string& name, std::string& err) {
            std::unique_ptr<std::FILE, FileCloserForWrite> f(std::fopen(name.c_str(), "wb"));
            if (!f) {
                err = "cannot write " + quoted(path) + ": " + std::strerror(errno);
                return false;
            }
            // Cleared so that a value left over from an earlier call is not reported as the cause
            // of a failure here.
            errno = 0;
            bool ok = write(f.get());
            // fwrite may only have filled the buffer, so a full disk can first show up at this
            // flush.
            ok = ok && std::fflush(f.get()) == 0 && !std::ferror(f.get());
            // Saved before fclose, which may overwrite errno.
            const int writeErrno = errno;
            // release() hands the FILE over so that the deleter does not close it a second time.
            // fclose is the left operand and so runs even when ok is already false.
            ok = std::fclose(f.release()) == 0 && ok;
            // writeErrno is 0 when only fclose failed or the callback returned false without
            // setting errno; the message then falls back to a general I/O error.
            if (!ok) err = "cannot write " + quoted(path) + ": " + std::strerror(writeErrno ? writeErrno : EIO);
            return ok;
        },
        error);
}

bool writeRendering8(const fs::path& path, const uint8_t* pixels, int width, int height, bool swapRedBlue,
                     const OutputOptions& options, std::string& error) {
    const size_t count = static_cast<size_t>(width) * height;
    const OutputKind kind = outputKindOf(path);
    // Raw output is the caller's buffer as it stands: four bytes per pixel, no header, alpha kept
    // and swapRedBlue not applied.
    if (kind == OutputKind::Rgba) {
        return writeFileAtomically(
            path, [&](std::FILE* f) { return std::fwrite(pixels, 4, count, f) == count; }, error);
    }
    if (kind != OutputKind::Png && kind != OutputKind::Jpeg && kind != OutputKind::Tiff) {
        error = quoted(path) + ": not an output for a rendering (expected .png, .jpg, .tif or .rgba)";
        return false;
    }
    std::vector<uint8_t> rgb(count * 3);
    // With the swap, a pixel stored as 10, 20, 30, 255 is written as 30, 20, 10. Green stays in
    // place and alpha is dropped.
    const int r = swapRedBlue ? 2 : 0, b = swapRedBlue ? 0 : 2;
    for (size_t i = 0; i < count; ++i) {
        rgb[3 * i + 0] = pixels[4 * i + r];
        rgb[3 * i + 1] = pixels[4 * i + 1];
        rgb[3 * i + 2] = pixels[4 * i + b];
    }
    const oiio::ImageSpec imageSpec = specFor(path, width, height, oiio::TypeDesc::UINT8, options, false);
    return writeWithOiio(path, imageSpec, oiio::TypeDesc::UINT8, rgb.data(), error);
}

bool writeRendering16(const fs::path& path, const float* pixels, int width, int height,
                      const OutputOptions& options, std::string& error) {
    const OutputKind kind = outputKindOf(path);
    if (kind != OutputKind::Png && kind != OutputKind::Tiff) {
        error = quoted(path) + ": 16-bit renderings are written to .png or .tif";
        return false;
    }
    const size_t count = static_cast<size_t>(width) * height;
    std::vector<uint16_t> rgb(count * 3);
    for (size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
            // Values beyond the range are clamped because they would not fit in 16 bits: 1.2 is
            // written as 65535 and -0.1 as 0. In between the result is rounded, so 0.5 gives
            // 32767.5 and is stored as 32768.
            const float v = std::min(std::max(pixels[4 * i + c], 0.0f), 1.0f);
            rgb[3 * i + c] = static_cast<uint16_t>(std::lround(v * 65535.0f));
        }
    const oiio::ImageSpec imageSpec = specFor(path, width, height, oiio::TypeDesc::UINT16, options, false);
    return writeWithOiio(path, imageSpec, oiio::TypeDesc::UINT16, rgb.data(), error);
}

bool writeSceneImage(const fs::path& path, const float* pixels, int width, int height,
                     const OutputOptions& options, const ImageFrame& frame, std::string& error) {
    const OutputKind kind = outputKindOf(path);
    // The type inside the file, which may differ from the samples in memory: those are passed as
    // FLOAT below, and the writer converts them to HALF where that is chosen.
    oiio::TypeDesc stored = oiio::TypeDesc::FLOAT;
    if (kind == OutputKind::Exr) {
        stored = options.floatSamples ? oiio::TypeDesc::FLOAT : oiio::TypeDesc::HALF;
    } else if (kind != OutputKind::Hdr && !(kind == OutputKind::Tiff && options.floatSamples)) {
        error = quoted(path) + ": the scene-referred image is written to .exr, .hdr or a float .tif";
        return false;
    }
    const size_t count = static_cast<size_t>(width) * height;
    std::vector<float> rgb(count * 3);
    // Values are copied without clamping, so highlights above 1.0 reach the file; the fourth
    // component is left out.
    for (size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = pixels[4 * i + c];
    oiio::ImageSpec imageSpec = specFor(path, width, height, stored, options, true);
    if (kind == OutputKind::Exr) {
        imageSpec.x = frame.x;
        imageSpec.y = frame.y;
        imageSpec.full_x = frame.displayX;
        imageSpec.full_y = frame.displayY;
        // A display size of zero means that no frame is known, and the picture's own size is used.
        // A 400x300 crop with a display width of 1920 keeps 1920 as its full width.
        imageSpec.full_width = frame.displayWidth > 0 ? frame.displayWidth : width;
        imageSpec.full_height = frame.displayHeight > 0 ? frame.displayHeight : height;
    }
    return writeWithOiio(path, imageSpec, oiio::TypeDesc::FLOAT, rgb.data(), error);
}

// The short form for callers without options of their own: an 8-bit rendering with the defaults of
// OutputOptions.
bool writeOutputImage(const fs::path& path, const uint8_t* pixels, int width, int height, bool swapRedBlue,
                      std::string& error) {
    return writeRendering8(path, pixels, width, height, swapRedBlue, OutputOptions{}, error);
}

}  // namespace cli
