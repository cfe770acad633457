#include "platform/pixels/indexed_png.h"

#include "platform/library/library.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int BIT_DEPTH = 4;
constexpr const char* LIBRARY_NAME = "libpng16.so.16";

// The functions of libpng the writer calls.
struct PngLibrary {
    decltype(&png_create_write_struct) create_write_struct = nullptr;
    decltype(&png_create_info_struct) create_info_struct = nullptr;
    decltype(&png_destroy_write_struct) destroy_write_struct = nullptr;
    decltype(&png_set_longjmp_fn) set_longjmp_fn = nullptr;
    decltype(&png_longjmp) longjmp_back = nullptr;
    decltype(&png_error) fail = nullptr;
    decltype(&png_get_error_ptr) get_error_ptr = nullptr;
    decltype(&png_get_io_ptr) get_io_ptr = nullptr;
    decltype(&png_set_write_fn) set_write_fn = nullptr;
    decltype(&png_set_IHDR) set_IHDR = nullptr;
    decltype(&png_set_PLTE) set_PLTE = nullptr;
    decltype(&png_set_compression_level) set_compression_level = nullptr;
    decltype(&png_set_compression_mem_level) set_compression_mem_level = nullptr;
    decltype(&png_set_compression_window_bits) set_compression_window_bits = nullptr;
    decltype(&png_set_filter) set_filter = nullptr;
    decltype(&png_write_info) write_info = nullptr;
    decltype(&png_write_row) write_row = nullptr;
    decltype(&png_write_end) write_end = nullptr;
};

struct LoadedPng {
    PngLibrary call;
    std::string failure; // why libpng could not be opened; empty when it was
};

// Opened once and kept for the process's life.
const LoadedPng& loaded_png() {
    static const LoadedPng png = [] {
        LoadedPng loaded;
        void* library = dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            loaded.failure = dlerror();
            return loaded;
        }
        PngLibrary& f = loaded.call;
        SymbolFinder find{library};
        find("png_create_write_struct", &f.create_write_struct);
        find("png_create_info_struct", &f.create_info_struct);
        find("png_destroy_write_struct", &f.destroy_write_struct);
        find("png_set_longjmp_fn", &f.set_longjmp_fn);
        find("png_longjmp", &f.longjmp_back);
        find("png_error", &f.fail);
        find("png_get_error_ptr", &f.get_error_ptr);
        find("png_get_io_ptr", &f.get_io_ptr);
        find("png_set_write_fn", &f.set_write_fn);
        find("png_set_IHDR", &f.set_IHDR);
        find("png_set_PLTE", &f.set_PLTE);
        find("png_set_compression_level", &f.set_compression_level);
        find("png_set_compression_mem_level", &f.set_compression_mem_level);
        find("png_set_compression_window_bits", &f.set_compression_window_bits);
        find("png_set_filter", &f.set_filter);
        find("png_write_info", &f.write_info);
        find("png_write_row", &f.write_row);
        find("png_write_end", &f.write_end);
        if (!find.found_all) {
            loaded.call = PngLibrary();
            loaded.failure =
                std::string(LIBRARY_NAME) + ": not the libpng this program was built for";
        }
        return loaded;
    }();
    return png;
}

// What the callbacks share with the writer: where the bytes go and what went wrong.
struct Writing {
    const PngSink& sink;
    std::string message; // libpng's first error
    int sink_errno = 0;  // the sink's errno when it failed
};

// libpng reports errors through this callback and must not return from it: it jumps back to
// the setjmp of write_image, which has no object to destroy between the two.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    const PngLibrary& f = loaded_png().call;
    auto* writing = static_cast<Writing*>(f.get_error_ptr(png));
    if (writing->message.empty()) writing->message = message;
    f.longjmp_back(png, 1);
    std::abort(); // not reached; a pointer to png_longjmp has lost its noreturn
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep bytes, size_t count) {
    const PngLibrary& f = loaded_png().call;
    auto* writing = static_cast<Writing*>(f.get_io_ptr(png));
    errno = 0;
    if (writing->sink(bytes, count)) return;
    writing->sink_errno = errno;
    f.fail(png, "Write Error");
}

void on_flush(png_structp) {}

// The png_struct and its info, destroyed together whatever way the writing ends.
struct PngWriter {
    const PngLibrary& f;
    png_structp png;
    png_infop info;
    PngWriter(const PngLibrary& library, Writing& writing)
        : f(library),
          png(f.create_write_struct(PNG_LIBPNG_VER_STRING, &writing, on_error, on_warning)),
          info(png ? f.create_info_struct(png) : nullptr) {}
    ~PngWriter() { f.destroy_write_struct(&png, &info); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
};

// Two colour indices a byte, the left one in the high nibble, as a 4-bit PNG row holds them.
// libpng's own packing (png_set_packing) took as long as all the rest of a fast picture.
void pack_row(const uint8_t* indices, int width, png_bytep packed) {
    for (int x = 0; x + 1 < width; x += 2)
        packed[x / 2] = static_cast<png_byte>(indices[x] << 4 | (indices[x + 1] & 0x0f));
    if (width % 2) packed[width / 2] = static_cast<png_byte>(indices[width - 1] << 4);
}

// Writes the image a row at a time through one packed row; false when libpng gave up (its
// message is then in the writing).
bool write_image(const PngWriter& writer, Writing& writing, const uint8_t* pixels, int width,
                 int height, png_colorp palette, png_bytep packed_row, PngEffort effort) {
    const PngLibrary& f = writer.f;
    png_structp png = writer.png;
    // What png_jmpbuf expands to, through the library opened here.
    if (setjmp(*f.set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) return false;
    f.set_write_fn(png, &writing, on_write, on_flush);
    f.set_IHDR(png, writer.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               BIT_DEPTH, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
    f.set_PLTE(png, writer.info, palette, 16);
    if (effort == PNG_FAST) {
        // Measured on a spectrum (bench_png): 0.3 ms and 3.2 KB a picture, against 1.1 ms
        // and 2.1 KB with libpng's defaults; the small window and hash take 24 KiB of zlib's
        // memory instead of 256. Z_RLE or the Up filter cost more for less.
        f.set_compression_level(png, 1);
        f.set_compression_mem_level(png, 4);
        f.set_compression_window_bits(png, 12);
        f.set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    }
    f.write_info(png, writer.info);
    for (int y = 0; y < height; ++y) {
        pack_row(pixels + static_cast<size_t>(y) * static_cast<size_t>(width), width, packed_row);
        f.write_row(png, packed_row);
    }
    f.write_end(png, writer.info);
    return true;
}

} // namespace

bool write_indexed_png(const uint8_t* pixels, int width, int height, const Rgb* palette,
                       PngEffort effort, const PngSink& sink, std::string& error) {
    const LoadedPng& loaded = loaded_png();
    if (!loaded.failure.empty()) {
        error = loaded.failure;
        return false;
    }
    Writing writing{sink, {}, 0};
    PngWriter writer(loaded.call, writing);
    if (!writer.info) {
        error = std::strerror(ENOMEM);
        return false;
    }
    png_color colours[16];
    for (int i = 0; i < 16; ++i) colours[i] = {palette[i].r, palette[i].g, palette[i].b};
    std::vector<png_byte> packed_row(static_cast<size_t>(width > 0 ? width + 1 : 0) / 2);
    if (write_image(writer, writing, pixels, width, height, colours, packed_row.data(), effort))
        return true;
    error = writing.sink_errno ? std::strerror(writing.sink_errno) : writing.message;
    return false;
}
