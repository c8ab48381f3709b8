// Reading the air profile file shared by the programs: a first line that starts with the level
// count, then four numbers per level (height m, pressure hPa, temperature K, relative
// humidity %).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Characters of the first line kept in memory; the rest of a longer line (up to its newline)
// is read and discarded, so that a line of any length cannot exhaust memory. The level count
// is at the start of the line.
constexpr std::size_t first_line_limit = 4096;

// The first line of `in` with its newline if it has one, its content cut to first_line_limit
// characters; false at end of file.
bool read_first_line(std::FILE* in, std::string& line);

// Reads a decimal integer at the start of `text` the way "%d" does (leading blanks, a sign,
// digits, the rest ignored); values beyond the int range are clamped to it. False when
// `text` does not start with an integer, leaving `value` unchanged.
bool parse_int(const char* text, int& value);

// One level record, four numbers separated by white space: height, pressure, temperature,
// relative humidity. False when the stream does not hold four numbers there, or when one of
// them is not a finite single-precision number ("nan", "inf", or a decimal such as 3e40 that
// overflows a float).
bool read_level(std::FILE* in, float level[4]);

// A name as the messages show it: whole up to 1024 bytes, else its first 1024 bytes (not
// splitting a UTF-8 character) and "...".
std::string shown(const char* name);

// The messages of a file that is not an air profile, on standard error.
void report_no_count(const char* file);
void report_bad_level(const char* file, long long level, int count);
