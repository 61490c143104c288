// Command-line helpers shared by the product tools: strict number parsing,
// the options several tools take, and the way every tool reads its
// command line and complains about it. Static state: the unit database of
// the unit checks, read once (and getopt's).
#ifndef PRODUCT_TOOL_OPTIONS_H_
#define PRODUCT_TOOL_OPTIONS_H_

#include <string>

#include "product/text_check.h"

// Reads a whole decimal integer text (an optional sign, then digits 0-9
// and nothing else) in lo..hi into *value. Returns 0, or -1 (value
// untouched) when the text is not that.
int parse_int_in(const char* text, int lo, int hi, int* value);

// Reads a whole finite number text (decimal_number) into *value. Returns
// 0, or -1 (value untouched).
int parse_number(const char* text, double* value);

// Reads an entry range "A:B", "A:", ":B" or "A" (A to A) of entry indices,
// both ends included; an open end is 0 or, for B, -1 (the last entry).
// Returns 0, or -1 when the text is none of these or A > B.
int parse_entry_range(const char* text, long* first, long* last);

// The options that several programs take (quorl-export, quorl-waves,
// quorl-plot and the plans of quorl-batch) are read by the functions
// below, each beside its limits. A *_problem function returns the empty
// text and sets the value, or returns the complaint (without the program's
// name and without a newline) and leaves the value untouched; a parse_*
// function writes that complaint, after the program's name, to standard
// error and returns -1, or returns 0.

// --average S: the bin of time over which the entries of one de-spun
// frame are averaged [s]; 0 keeps every entry alone.
constexpr double kAverageDefault = 16.0;  // [s]
constexpr double kAverageMin = 0.001;     // smallest bin but 0 [s]
constexpr double kAverageMax = 1e8;       // largest bin [s]
std::string average_problem(const char* text, double* seconds);
int parse_average(const char* program, const char* text, double* seconds);

// --min-entries N: the fewest entries a band of a bin must average for
// its polarization to be given; a band of fewer gets the fill value. One
// entry's matrix has rank one and so a degree of polarization of 1 even
// for pure noise; the mean dop_3d of pure noise falls with the entries
// averaged: 1, 0.70, 0.57, 0.49 for 1 to 4 entries on a simulated noise
// day (docs/waves.md), and 4 is the fewest that keep it below 0.5 in
// every band.
constexpr int kMinEntriesDefault = 4;
constexpr int kMinEntriesMax = 1000000;
std::string min_entries_problem(const char* text, int* entries);
int parse_min_entries(const char* program, const char* text, int* entries);

// --bin-width W: the width of one FFT bin [Hz], a positive number. The
// complaint names the option as name (a metadata file's key).
std::string bin_width_problem(const char* text, double* hz,
                              const char* name = "--bin-width");
int parse_bin_width(const char* program, const char* text, double* hz);

// --power-units TEXT: the unit the calibration table gives the powers and
// cross spectra: a linear unit that UDUNITS-2, the unit library of CF,
// reads ("1", "nT^2/Hz", "V^2/Hz", "(V/m)^2/Hz"); not a logarithmic one
// ("dBm"), one with an origin ("K @ 273.15") or a text it cannot read
// ("dB", "nT^2/Hz per bin"). The complaint names the option as name.
std::string power_units_problem(const char* text, const char** units,
                                const char* name = "--power-units");
int parse_power_units(const char* program, const char* text,
                      const char** units);

// The end of a long name of a value in the calibration table's unit: the
// unit named by --power-units, or (units null) that it is not named and
// that program's --power-units names it.
std::string power_units_text(const char* program, const char* units);

// The command line of a product tool is read with getopt_long in one
// way: from its first argument, every complaint the tool's own, the
// product files after the options, and "Try 'program --help'." with
// status 2 after any usage complaint.

// Exit status of bad usage.
constexpr int kUsageStatus = 2;

// Readies getopt_long to read a command line from its first argument,
// with no complaint of its own (opterr 0), so that a tool's options can be
// read more than once in one process.
void start_options();

// Writes the complaint of getopt_long's result c ('?' unknown option, ':'
// missing value) about the option just read, naming the program.
void complain_option(const char* program, int c, char** argv);

// The index in argv of the first product file, the first argument after
// the options (optind), or -1 after "program: no product file named" on
// standard error when there is none.
int first_product_file(const char* program, int argc);

// After a usage complaint: "Try 'program --help'." on standard error.
// Returns kUsageStatus.
int usage_failure(const char* program);

#endif  // PRODUCT_TOOL_OPTIONS_H_
