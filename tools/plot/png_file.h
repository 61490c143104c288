// The picture's PNG file, written with libpng (Debian's libpng-dev, which
// cairo's own PNG writing uses too) as 8-bit RGB with a fast zlib level
// and the "up" row filter: about a quarter of the time of cairo's writer
// for a spectrogram, in a file about a third larger.
//
// No state.
#ifndef PLOT_PNG_FILE_H_
#define PLOT_PNG_FILE_H_

#include <cairo.h>

#include <string>

// Writes the opaque ARGB32 image surface to a new file at path. Returns
// 0, or -1 with the reason (errno's text of a failed write, or libpng's
// complaint) in *why; a partly written file is then left for the caller
// to remove.
int write_png_file(cairo_surface_t* surface, const char* path,
                   std::string* why);

// Writes the picture in surface, whose drawing ended with status, to
// temp_path, the temporary file of the output out_path, and destroys the
// surface. Returns 0, or 1 after "program: out_path: cannot write the
// picture: REASON".
int write_picture(const char* program, cairo_surface_t* surface,
                  cairo_status_t status, const char* out_path,
                  const char* temp_path);

#endif  // PLOT_PNG_FILE_H_
