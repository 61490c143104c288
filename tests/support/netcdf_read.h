// Reading netCDF files back in the tests of the tools that write them,
// through libnetcdf's own reader. Built with those tools only: it needs
// the netCDF library.
#ifndef TESTS_SUPPORT_NETCDF_READ_H_
#define TESTS_SUPPORT_NETCDF_READ_H_

#include <cstddef>
#include <string>

// The text attribute name of variable varid (NC_GLOBAL for the file's
// own), or "(none)" when it has none.
std::string text_attribute(int ncid, int varid, const char* name);

// The id of variable name; a test failure and -1 when there is none.
int var_id(int ncid, const char* name);

// The length of dimension name; a test failure and 0 when there is none.
size_t dim_length(int ncid, const char* name);

#endif  // TESTS_SUPPORT_NETCDF_READ_H_
