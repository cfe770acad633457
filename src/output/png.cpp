#include "output/png.h"

#include "platform/graphics.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

namespace {

constexpr int BIT_DEPTH = 4;

// What libpng's error callback leaves for the writer: the first message it gave.
struct PngFailure {
    std::string message;
};

// libpng reports errors through this callback and must not return from it: it jumps back to
// the setjmp of write_image, which has no object to destroy between the two. The png_struct is
// owned outside that frame, so nothing leaks.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    if (failure->message.empty()) failure->message = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// The png_struct and its info, destroyed together whatever way the writing ends.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    explicit PngWriter(PngFailure& failure)
        : png(png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error,
                                      on_png_warning)),
          info(png ? png_create_info_struct(png) : nullptr) {}
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
};

// Writes the image; false when libpng gave up (its message is then in the failure).
bool write_image(png_structp png, png_infop info, FILE* out, png_colorp palette, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, out);
    png_set_IHDR(png, info, SCREEN_WIDTH, SCREEN_HEIGHT, BIT_DEPTH, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, 16);
    png_write_info(png, info);
    png_set_packing(png); // one colour index per byte in, two per byte in the file
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

std::string system_reason(int error_number) {
    return std::strerror(error_number);
}

} // namespace

bool write_png(FILE* out, const uint8_t* pixels, std::string& error) {
    PngFailure failure;
    PngWriter writer(failure);
    if (!writer.info) {
        error = system_reason(ENOMEM);
        return false;
    }
    png_color palette[16];
    for (int i = 0; i < 16; ++i)
        palette[i] = {graphics_palette[i].r, graphics_palette[i].g, graphics_palette[i].b};
    png_bytep rows[SCREEN_HEIGHT];
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        rows[y] = const_cast<png_bytep>(pixels + y * SCREEN_WIDTH);

    errno = 0;
    bool written = write_image(writer.png, writer.info, out, palette, rows);
    bool stream_failed = std::fflush(out) != 0 || std::ferror(out);
    if (written && !stream_failed) return true;
    // libpng's own write function says only "Write Error": the stream's errno says why.
    error = stream_failed && errno != 0 ? system_reason(errno) : failure.message;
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
