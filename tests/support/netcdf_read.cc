// Reading netCDF files back in the tests. No static state.
#include "support/netcdf_read.h"

#include <gtest/gtest.h>
#include <netcdf.h>

std::string text_attribute(int ncid, int varid, const char* name) {
  size_t len = 0;
  // An attribute that exists but is empty gives "", so tests can tell it from a missing one.
  if (nc_inq_attlen(ncid, varid, name, &len) != NC_NOERR) return "(none)";
  std::string text(len, '\0');
  nc_get_att_text(ncid, varid, name, &text[0]);
  return text;
}

int var_id(int ncid, const char* name) {
  int id = -1;
  EXPECT_EQ(nc_inq_varid(ncid, name, &id), NC_NOERR) << name;
  return id;
}

size_t dim_length(int ncid, const char* name) {
  int dim = -1;
  size_t n = 0;
  EXPECT_EQ(nc_inq_dimid(ncid, name, &dim), NC_NOERR) << name;
  // The failed expectation above does not return, so this check keeps an invalid id from the
  // library.
  if (dim >= 0) nc_inq_dimlen(ncid, dim, &n);
  return n;
}
