// Texture samples a fragment program takes per fragment, estimated from its text for
// the work accounting: every texture2DRect (or texture2D) call in main counts once,
// and a call of a function defined in the text counts that function's samples,
// followed through nested calls. Both sides of a branch count (a SIMD rasteriser
// runs both where neighbouring fragments disagree, as they do on a lattice); a loop
// body counts once.
#include <cctype>
#include <cstring>
#include <string>

#include "gpu/gpu_ops.h"

namespace GpuOps {
namespace {

constexpr int maxFunctions = 64;
constexpr int maxDepth = 16;

struct Function {
    std::string name;
    size_t bodyBegin = 0, bodyEnd = 0;  // between the braces
};

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text without comments; everything else kept as it is.
std::string withoutComments(const char* source) {
    std::string out;
    for (const char* p = source; *p;) {
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n') ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/')) ++p;
            if (*p) p += 2;
        } else {
            out += *p++;
        }
    }
    return out;
}

class Estimator {
public:
    explicit Estimator(const char* source) : text(withoutComments(source)) { findFunctions(); }

    int samplesOf(const char* name) const {
        const int index = find(name, std::strlen(name));
        return index < 0 ? 0 : samples(index, 0);
    }

private:
    std::string text;
    Function functions[maxFunctions];
    int count = 0;

    int find(const char* name, size_t length) const {
        for (int i = 0; i < count; ++i)
            if (functions[i].name.size() == length && functions[i].name.compare(0, length, name, length) == 0)
                return i;
        return -1;
    }

    // Top-level "name ( ... ) {" is a definition; its body runs to the matching brace.
    void findFunctions() {
        int depth = 0;
        for (size_t i = 0; i < text.size() && count < maxFunctions;) {
            const char c = text[i];
            if (c == '{') {
                ++depth;
                ++i;
            } else if (c == '}') {
                --depth;
                ++i;
            } else if (depth == 0 && isIdentStart(c)) {
                const size_t start = i;
                while (i < text.size() && isIdentChar(text[i])) ++i;
                size_t j = i;
                while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
                if (j >= text.size() || text[j] != '(') continue;
                int parens = 0;
                for (; j < text.size(); ++j) {
                    if (text[j] == '(') ++parens;
                    if (text[j] == ')' && --parens == 0) break;
                }
                ++j;
                while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
                if (j >= text.size() || text[j] != '{') continue;  // a declaration or an expression
                Function& f = functions[count++];
                f.name = text.substr(start, i - start);
                f.bodyBegin = j + 1;
                int braces = 1;
                size_t k = j + 1;
                for (; k < text.size() && braces > 0; ++k) {
                    if (text[k] == '{') ++braces;
                    if (text[k] == '}') --braces;
                }
                f.bodyEnd = k > 0 ? k - 1 : k;
                i = k;
            } else {
                ++i;
            }
        }
    }

    int samples(int index, int depth) const {
        if (depth > maxDepth) return 0;
        const Function& f = functions[index];
        int total = 0;
        for (size_t i = f.bodyBegin; i < f.bodyEnd;) {
            if (!isIdentStart(text[i]) || (i > 0 && isIdentChar(text[i - 1]))) {
                ++i;
                continue;
            }
            const size_t start = i;
            while (i < f.bodyEnd && isIdentChar(text[i])) ++i;
            size_t j = i;
            while (j < f.bodyEnd && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
            if (j >= f.bodyEnd || text[j] != '(') continue;
            const size_t length = i - start;
            const char* name = text.c_str() + start;
            if ((length == 13 && std::strncmp(name, "texture2DRect", 13) == 0) ||
                (length == 9 && std::strncmp(name, "texture2D", 9) == 0)) {
                ++total;
            } else {
                const int callee = find(name, length);
                if (callee >= 0 && callee != index) total += samples(callee, depth + 1);
            }
        }
        return total;
    }
};

}  // namespace

int estimateSamplesPerFragment(const char* source) {
    if (!source) return 0;
    return Estimator(source).samplesOf("main");
}

}  // namespace GpuOps
