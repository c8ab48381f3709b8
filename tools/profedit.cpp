// profedit: copies an air profile file level by level, changing temperature or humidity on a
// range of layers on the way. It streams, so the level count has no limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "airprofile.h"
#include "fourstream/humidity.hpp"

using fourstream::humidity::rhfromsd;
using fourstream::humidity::sdfromrh;

namespace {

void usage() {
    std::fprintf(stderr,
                 "Usage: profedit [-i infile] [-o outfile] [-b bottom] [-t top] [-opt option] "
                 "[-d delta]\n");
    std::fprintf(stderr, "infile: input file name [stdin]\n");
    std::fprintf(stderr, "outfile: output file name [stdout]\n");
    std::fprintf(stderr, "bottom: lowest layer number to be applied [1]\n");
    std::fprintf(stderr, "top: highest layer number to be applied [top layer]\n");
    std::fprintf(stderr, "option[0]: 0= do nothing, 1=change T while S. Humidity unchanged\n");
    std::fprintf(stderr, "           2=change T while R. Humidity unchanged\n");
    std::fprintf(stderr, "           3=change R. Humidity\n");
    std::fprintf(stderr, "           4=change S. humdity by ratio\n");
    std::fprintf(stderr, "delta[0.0]: units: K/%%/ratio\n");
}

bool is(const char* word, const char* option) { return std::strcmp(word, option) == 0; }

struct Settings {
    std::FILE* infile = stdin;
    std::FILE* outfile = stdout;
    const char* inname = "stdin";
    const char* outname = "stdout";
    int bottom = 0;
    int top = 0;
    int iopt = 0;
    float delta = 0.0f;
};

// Replaces `stream` by a newly opened one, closing the one a previous pair opened.
void replace(std::FILE*& stream, std::FILE* opened, std::FILE* standard) {
    if (stream != standard) std::fclose(stream);
    stream = opened;
}

// The device and inode of an open regular file; false for anything else (a terminal, a pipe,
// a device), which opening for writing does not empty.
bool regular_file(int fd, struct stat& st) { return fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Refuses an output that is the input: opening it for writing would empty the profile
// before it is read. Compared by device and inode, so another path, a symbolic link or a
// hard link to the input is the same file.
void report_same_file(const char* output, const char* input) {
    std::fprintf(stderr, "cannot write %s: it is the input file %s.\n", shown(output).c_str(),
                 shown(input).c_str());
}

// Opens `name` for writing, created or emptied, unless it is the file the current input
// reads or a file that a later "-i" pair names (that pair would then read an emptied file).
// Nothing is emptied before these checks. Null with the message written when refused or
// not opened.
std::FILE* open_output(const char* name, const Settings& s, int argc, char** argv, int k) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s for writing.\n", shown(name).c_str());
        return nullptr;
    }
    struct stat out;
    if (regular_file(fd, out)) {
        struct stat in;
        bool same = regular_file(fileno(s.infile), in) && same_file(in, out);
        const char* input = s.inname;
        for (int j = k + 2; !same && j + 1 < argc; j += 2) {
            if (std::strcmp(argv[j], "-i") == 0 && stat(argv[j + 1], &in) == 0 &&
                S_ISREG(in.st_mode) && same_file(in, out)) {
                same = true;
                input = argv[j + 1];
            }
        }
        if (same) {
            report_same_file(name, input);
            close(fd);
            return nullptr;
        }
        if (ftruncate(fd, 0) != 0) {
            std::fprintf(stderr, "cannot open %s for writing.\n", shown(name).c_str());
            close(fd);
            return nullptr;
        }
    }
    std::FILE* out_file = fdopen(fd, "w");
    if (out_file == nullptr) {
        std::fprintf(stderr, "cannot open %s for writing.\n", shown(name).c_str());
        close(fd);
    }
    return out_file;
}

// Applies the option pairs from left to right, each at once. False when the program ends
// here (with its message already written); `status` then holds the exit status.
bool apply_pairs(int argc, char** argv, Settings& s, int& status) {
    for (int k = 1; k < argc; k += 2) {
        const char* word = argv[k];
        const bool known = is(word, "-i") || is(word, "-o") || is(word, "-b") || is(word, "-t") ||
                           is(word, "-opt") || is(word, "-d");
        if (k + 1 >= argc) {
            // An option word without its value: say how the program is used.
            if (known) {
                usage();
                status = 1;
                return false;
            }
            break;
        }
        const char* value = argv[k + 1];
        if (is(word, "-i")) {
            std::FILE* in = std::fopen(value, "r");
            if (in == nullptr) {
                std::fprintf(stderr, "FILE %s does not exist.\n", shown(value).c_str());
                status = 1;
                return false;
            }
            // An output opened by an earlier pair that is this very file (created by it).
            struct stat a, b;
            if (s.outfile != stdout && regular_file(fileno(in), a) &&
                regular_file(fileno(s.outfile), b) && same_file(a, b)) {
                report_same_file(s.outname, value);
                std::fclose(in);
                status = 1;
                return false;
            }
            replace(s.infile, in, stdin);
            s.inname = value;
        } else if (is(word, "-o")) {
            std::FILE* out = open_output(value, s, argc, argv, k);
            if (out == nullptr) {
                status = 1;
                return false;
            }
            replace(s.outfile, out, stdout);
            s.outname = value;
        } else if (is(word, "-b")) {
            parse_int(value, s.bottom);
        } else if (is(word, "-t")) {
            parse_int(value, s.top);
        } else if (is(word, "-opt")) {
            parse_int(value, s.iopt);
            if (s.iopt < 0 || s.iopt > 4) {
                std::fprintf(stderr, "iopt must be 0 - 4, iopt=%d\n", s.iopt);
                status = 1;
                return false;
            }
        } else if (is(word, "-d")) {
            std::sscanf(value, "%f", &s.delta);
        }
    }
    return true;
}

// The edit of option iopt on one level (height, pressure, temperature, relative humidity).
void edit(int iopt, float delta, bool in_range, float level[4]) {
    const float p = level[1];
    float& t = level[2];
    float& rh = level[3];
    switch (iopt) {
        case 1:  // change T while the vapour density stays
            if (in_range) {
                const float sd = sdfromrh(p, t, rh);
                t = t + delta;
                rh = rhfromsd(p, t, sd);
                if (rh > 100.0f) rh = 100.0f;
            }
            break;
        case 2:  // change T while the relative humidity stays
            if (in_range) t = t + delta;
            break;
        case 3:  // shift the relative humidity; every level is kept within 0..100
            if (in_range) rh = rh + delta;
            if (rh < 0.0f) rh = 0.0f;
            if (rh > 100.0f) rh = 100.0f;
            break;
        case 4:  // scale the vapour density
            if (in_range) {
                float sd = sdfromrh(p, t, rh) * delta;
                if (sd < 0.0f) sd = 0.0f;
                rh = rhfromsd(p, t, sd);
                if (rh > 100.0f) rh = 100.0f;
            }
            break;
        default:
            break;
    }
}

// Copies the first line, then edits and writes every level. False (with a message) when the
// input is not an air profile or the output cannot be written.
bool copy_profile(const Settings& s) {
    std::string first;
    int n = 0;
    if (!read_first_line(s.infile, first) || !parse_int(first.c_str(), n)) {
        report_no_count(s.inname);
        return false;
    }
    std::fwrite(first.data(), 1, first.size(), s.outfile);

    // Levels bottom .. t+1 bound layers bottom .. t; t is the top layer N-1 when top is 0.
    const long long t = s.top == 0 ? static_cast<long long>(n) - 1 : s.top;
    for (long long j = 1; j <= n; ++j) {
        float level[4];
        if (!read_level(s.infile, level)) {
            report_bad_level(s.inname, j, n);
            return false;
        }
        const bool in_range = s.bottom <= j && j - 1 <= t;
        edit(s.iopt, s.delta, in_range, level);
        std::fprintf(s.outfile, "%f   %f   %f   %f\n", level[0], level[1], level[2], level[3]);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1 || is(argv[1], "-h") || is(argv[1], "-help")) {
        usage();
        return 0;
    }

    Settings s;
    int status = 0;
    bool ok = apply_pairs(argc, argv, s, status);
    if (ok) {
        if (s.iopt == 4 && s.delta <= 0.0f) s.delta = 1.0f;
        ok = copy_profile(s);
        if (!ok) status = 1;
    }

    if (s.infile != stdin) std::fclose(s.infile);
    const bool written = std::fflush(s.outfile) == 0 && !std::ferror(s.outfile);
    const bool closed = s.outfile == stdout || std::fclose(s.outfile) == 0;
    if (ok && !(written && closed)) {
        std::fprintf(stderr, "cannot write %s.\n", shown(s.outname).c_str());
        status = 1;
    }
    return status;
}
