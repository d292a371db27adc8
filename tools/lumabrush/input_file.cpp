/*
 * Opens a path for reading without waiting, confirms that it is a regular file, and hands it over
 * as a stdio stream that closes itself.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text_escape.h"

namespace cli {

File openInputFile(const std::filesystem::path& path, std::string& error) {
    const std::string name = quoted(path.string());
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + name + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    // The check is made on the open descriptor, so it concerns the very file that will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? name + " is a directory" : name + " is not a regular file";
        close(fd);
        return nullptr;
    }
    // Back to blocking reads: a regular file never waits.
    if (fcntl(fd, F_SETFL, 0) != 0) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    File file(fdopen(fd, "rb"));
    if (!file) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        // Without a stream nothing owns fd, so it is closed here; after success fclose does it.
        close(fd);
    }
    return file;
}

}  // namespace cli
