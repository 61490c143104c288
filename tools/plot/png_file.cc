// The picture's PNG file through libpng. No state.
#include "plot/png_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "product/text_check.h"

// Turns a drawn cairo surface into an RGB PNG on disk. write_picture checks the drawing's status
// and calls write_png_file, which opens the file, sets libpng up and lets write_rows convert and
// hand over one row at a time. libpng passes its bytes back through sink_write, and its errors
// leave through sink_error, which jumps back to the setjmp in write_rows. One png_sink on
// write_png_file's stack serves both paths and keeps the first reason.
constexpr int kZlibLevel = 3;  // zlib compression level of the picture

// Where libpng's bytes go, and the first failure.
struct png_sink {
  FILE* file;
  char why[256];  // reason of the first failure, or ""
};

static void sink_write(png_structp png, png_bytep data, png_size_t length) {
  png_sink* sink = static_cast<png_sink*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, sink->file) != length) {
    std::snprintf(sink->why, sizeof sink->why, "%s", std::strerror(errno));
    // png_error does not return: it calls sink_error, which finds why already filled and so keeps
    // errno's text instead of this one.
    png_error(png, "write failed");
  }
}

static void sink_flush(png_structp png) {
  png_sink* sink = static_cast<png_sink*>(png_get_io_ptr(png));
  if (std::fflush(sink->file) != 0) {
    std::snprintf(sink->why, sizeof sink->why, "%s", std::strerror(errno));
    png_error(png, "write failed");
  }
}

static void sink_error(png_structp png, png_const_charp message) {
  png_sink* sink = static_cast<png_sink*>(png_get_error_ptr(png));
  if (sink->why[0] == '\0')
    std::snprintf(sink->why, sizeof sink->why, "%s", message);
  // libpng does not allow an error handler to return, so control jumps to the setjmp in
  // write_rows.
  png_longjmp(png, 1);
}

static void sink_warning(png_structp, png_const_charp) {}

// Writes the rows of the surface through png, which writes to sink.
// Returns 0, or -1 after a failure (its reason in sink->why).
static int write_rows(png_structp png, png_infop info, cairo_surface_t* surface,
                      std::vector<png_byte>* row) {
  // The jump back to this line runs no destructors, which is why the row buffer belongs to the
  // caller and this function holds plain values alone.
  if (setjmp(png_jmpbuf(png))) return -1;
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  png_set_compression_level(png, kZlibLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width),
               static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const unsigned char* line = data + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      uint32_t pixel;
      // cairo keeps ARGB32 as a native-endian 32-bit word, so the shifts work on either byte
      // order: 0xFF336699 gives 0x33, 0x66, 0x99. The top byte, alpha, is dropped.
      std::memcpy(&pixel, line + 4 * x, 4);
      (*row)[3 * x] = static_cast<png_byte>(pixel >> 16);
      (*row)[3 * x + 1] = static_cast<png_byte>(pixel >> 8);
      (*row)[3 * x + 2] = static_cast<png_byte>(pixel);
    }
    png_write_row(png, row->data());
  }
  png_write_end(png, info);
  return 0;
}

int write_png_file(cairo_surface_t* surface, const char* path,
                   std::string* why) {
  // Pending drawing must reach the image memory before write_rows reads it.
  cairo_surface_flush(surface);
  png_sink sink;
  sink.why[0] = '\0';
  sink.file = std::fopen(path, "wb");
  if (!sink.file) {
    *why = std::strerror(errno);
    return -1;
  }
  std::vector<png_byte> row(
      static_cast<size_t>(cairo_image_surface_get_width(surface)) * 3);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink,
                                            sink_error, sink_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  int status = -1;
  if (png && info) {
    png_set_write_fn(png, &sink, sink_write, sink_flush);
    status = write_rows(png, info, surface, &row);
  } else {
    std::snprintf(sink.why, sizeof sink.why, "libpng cannot start");
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // Buffered bytes may fail to reach the disk only at the close, so success also needs fclose to
  // succeed. After an earlier failure the first reason stands.
  if (std::fclose(sink.file) != 0 && status == 0) {
    std::snprintf(sink.why, sizeof sink.why, "%s", std::strerror(errno));
    status = -1;
  }
  if (status != 0) *why = sink.why;
  return status;
}

int write_picture(const char* program, cairo_surface_t* surface,
                  cairo_status_t status, const char* out_path,
                  const char* temp_path) {
  std::string why;
  if (status != CAIRO_STATUS_SUCCESS)
    why = cairo_status_to_string(status);
  else if (write_png_file(surface, temp_path, &why) == 0)
    why.clear();
  cairo_surface_destroy(surface);
  if (why.empty()) return 0;
  std::fprintf(stderr, "%s: %s: cannot write the picture: %s\n", program,
               escaped_text(out_path).c_str(), why.c_str());
  return 1;
}
