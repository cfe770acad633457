#include "output/png.h"

#include "platform/graphics/graphics.h"
#include "platform/pixels/indexed_png.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string system_reason(int error_number) {
    return std::strerror(error_number);
}

} // namespace

bool write_png(FILE* out, const uint8_t* pixels, std::string& error) {
    const PngSink to_stream = [out](const uint8_t* bytes, size_t count) {
        return std::fwrite(bytes, 1, count, out) == count;
    };
    if (!write_indexed_png(pixels, SCREEN_WIDTH, SCREEN_HEIGHT, graphics_palette, PNG_SMALL,
                           to_stream, error))
        return false;
    errno = 0;
    if (std::fflush(out) == 0 && !std::ferror(out)) return true;
    error = system_reason(errno ? errno : EIO);
    return false;
}

bool write_png_file(const std::string& path, const uint8_t* pixels, std::string& error) {
    if (path == "-") return write_png(stdout, pixels, error);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        error = system_reason(errno);
        return false;
    }
    bool written = write_png(out, pixels, error);
    if (std::fclose(out) != 0 && written) {
        error = system_reason(errno);
        written = false;
    }
    // A picture cut short is removed, so no file passes for a whole picture; a device or a
    // pipe is left alone.
    struct stat status;
    if (!written && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        unlink(path.c_str());
    return written;
}
