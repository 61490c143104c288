// The header of a netCDF file as one text, as the netCDF library's own
// ncdump -h gives it, held against a committed golden CDL file: the
// contract of a file format read in one place. Attributes that name when
// or from where a file was made are masked.
#ifndef TESTS_SUPPORT_GOLDEN_CDL_H_
#define TESTS_SUPPORT_GOLDEN_CDL_H_

#include <string>
#include <vector>

// The text that stands for a masked attribute value.
constexpr const char* kMaskedValue = "\"(masked)\"";

// ncdump -h of the netCDF file at nc_path with the value of every global
// attribute named in masked replaced by kMaskedValue; "" and a test
// failure when ncdump fails.
std::string masked_header(const std::string& nc_path,
                          const std::vector<std::string>& masked);

// Diffs text against the golden file tests/GOLDEN (a path below tests/ of
// the source tree) with diff -u; a test failure shows the diff, and the
// text is left in the build directory (golden/, same name) to be copied
// over the golden file when the change is meant.
void expect_golden(const std::string& golden, const std::string& text);

#endif  // TESTS_SUPPORT_GOLDEN_CDL_H_
