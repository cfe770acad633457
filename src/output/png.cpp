#include "output/png.h"

#include "platform/graphics/graphics.h"
#include "platform/pixels/indexed_png.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string system_reason(int error_number) {
    return std::strerror(error_number);
}

} // namespace

bool write_png(FILE* out, const uint8_t* pixels, std::string& error) {
    return write_png(out, pixels, SCREEN_WIDTH, SCREEN_HEIGHT, error);
}

bool write_png(FILE* out, const uint8_t* pixels, int width, int height, std::string& error) {
    const PngSink to_stream = [out](const uint8_t* bytes, size_t count) {
        return std::fwrite(bytes, 1, count, out) == count;
    };
    if (!write_indexed_png(pixels, width, height, graphics_palette, PNG_FAST, to_stream, error))
        return false;
    errno = 0;
    if (std::fflush(out) == 0 && !std::ferror(out)) return true;
    error = system_reason(errno ? errno : EIO);
    return false;
}

namespace {

// A new file beside path, to be renamed over it: hidden, with the mode a new file at path
// would get (the old picture's, where there is one).
int open_beside(const std::string& path, std::string& temporary, std::string& error) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    temporary = dir + "." + name + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = system_reason(errno);
        return -1;
    }
    struct stat status;
    mode_t mode = 0;
    if (::stat(path.c_str(), &status) == 0) {
        mode = status.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    return fd;
}

// A device or a pipe is written as it is; nothing is renamed over it.
bool is_special_file(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

bool write_png_in_place(const std::string& path, const uint8_t* pixels, int width, int height,
                        std::string& error) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        error = system_reason(errno);
        return false;
    }
    bool written = write_png(out, pixels, width, height, error);
    if (std::fclose(out) != 0 && written) {
        error = system_reason(errno);
        written = false;
    }
    return written;
}

} // namespace

// Written to a temporary name beside the file and renamed over it once whole, so that a write
// that fails (the disk full, the file size limit) leaves the picture that was there.
bool write_png_file(const std::string& path, const uint8_t* pixels, std::string& error) {
    return write_png_file(path, pixels, SCREEN_WIDTH, SCREEN_HEIGHT, error);
}

bool write_png_file(const std::string& path, const uint8_t* pixels, int width, int height,
                    std::string& error) {
    if (path == "-") return write_png(stdout, pixels, width, height, error);
    if (is_special_file(path)) return write_png_in_place(path, pixels, width, height, error);
    std::string temporary;
    int fd = open_beside(path, temporary, error);
    if (fd < 0) return false;
    FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        error = system_reason(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    bool written = write_png(out, pixels, width, height, error);
    if (std::fclose(out) != 0 && written) {
        error = system_reason(errno);
        written = false;
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = system_reason(errno);
        written = false;
    }
    if (!written) ::unlink(temporary.c_str());
    return written;
}
