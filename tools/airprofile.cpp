#include "airprofile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

bool read_first_line(std::FILE* in, std::string& line) {
    line.clear();
    int c;
    while ((c = std::getc(in)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

bool parse_int(const char* text, int& value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text) return false;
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
    return std::fscanf(in, "%f %f %f %f", &level[0], &level[1], &level[2], &level[3]) == 4;
}

void report_no_count(const char* file) {
    std::fprintf(stderr,
                 "FILE %s is malformed: its first line does not start with the level count.\n",
                 file);
}

void report_bad_level(const char* file, long long level, int count) {
    std::fprintf(stderr, "FILE %s is malformed: level %lld of %d is not four numbers.\n", file,
                 level, count);
}
