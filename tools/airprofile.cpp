/*
 * Parses profile text for callers that take the count line first and then the level records from
 * the same stream. The stream position links the two steps: read_first_line consumes through the
 * newline, so read_level starts at the records. Failures come back as false, and the caller
 * chooses which report to print.
 */
#include "airprofile.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

bool read_first_line(std::FILE* in, std::string& line) {
    line.clear();
    bool any = false;
    int c;
    while ((c = std::getc(in)) != EOF) {
        any = true;
        if (c == '\n') {
            // Added even after 4096 kept characters, so a copied line still ends.
            line.push_back('\n');
            break;
        }
        if (line.size() < first_line_limit) line.push_back(static_cast<char>(c));
    }
    return any;
}

bool parse_int(const char* text, int& value) {
    char* end = nullptr;
    // strtol never clears errno; a stale ERANGE would look like overflow.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text) return false;
    // Where long is 32 bits, only ERANGE reveals that 3000000000 overflowed.
    if (v > INT_MAX || (errno == ERANGE && v > 0)) {
        value = INT_MAX;
    } else if (v < INT_MIN || (errno == ERANGE && v < 0)) {
        value = INT_MIN;
    } else {
        value = static_cast<int>(v);
    }
    return true;
}

bool read_level(std::FILE* in, float level[4]) {
    // On failure, level may already be partly overwritten.
    if (std::fscanf(in, "%f %f %f %f", &level[0], &level[1], &level[2], &level[3]) != 4)
        return false;
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(level[k])) return false;
    return true;
}

std::string shown(const char* name) {
    constexpr std::size_t limit = 1024;
    const std::size_t length = std::strlen(name);
    if (length <= limit) return name;
    // name[cut] is the first byte dropped: a three-byte character starting at 1023 moves cut back
    // to 1023.
    std::size_t cut = limit;
    // Back to the start of a UTF-8 character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name, cut) + "...";
}

void report_no_count(const char* file) {
    std::fprintf(stderr,
                 "FILE %s is malformed: its first line does not start with the level count.\n",
                 shown(file).c_str());
}

void report_bad_level(const char* file, long long level, int count) {
    std::fprintf(stderr, "FILE %s is malformed: level %lld of %d is not four numbers.\n",
                 shown(file).c_str(), level, count);
}
