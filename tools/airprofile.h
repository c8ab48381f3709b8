// Reading the air profile file shared by the programs: a first line that starts with the level
// count, then four numbers per level (height m, pressure hPa, temperature K, relative
// humidity %).
#pragma once

#include <cstdio>
#include <string>

// The first line of `in`, whole and with its newline if it has one; false at end of file.
bool read_first_line(std::FILE* in, std::string& line);

// Reads a decimal integer at the start of `text` the way "%d" does (leading blanks, a sign,
// digits, the rest ignored); values beyond the int range are clamped to it. False when
// `text` does not start with an integer, leaving `value` unchanged.
bool parse_int(const char* text, int& value);

// One level record, four numbers separated by white space: height, pressure, temperature,
// relative humidity. False when the stream does not hold four numbers there.
bool read_level(std::FILE* in, float level[4]);

// The messages of a file that is not an air profile, on standard error.
void report_no_count(const char* file);
void report_bad_level(const char* file, long long level, int count);
