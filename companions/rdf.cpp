// Intercept factor of the ice-cloud size distribution (reference companion routine rdf).
//
// The factor is written into the distribution name itself: the library's cldice hands rdf
// characters 3-7 of a name such as "Mx2.500" followed by a backslash, and rdf reads the
// first five characters of that text as a decimal number ("2.500" gives 2.5). Accepted: an
// optional sign, digits with an optional decimal point, an optional exponent (e, E, d or D
// and digits), surrounded by blanks. Anything else, and any value that is not a positive
// finite number, leaves q as it came (1.0 from the library). No file is opened.
// Units: none (a factor on the intercept).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "fourstream/companions.h"

namespace {

constexpr int field = 5;  // characters read from the text

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Parses text[0..n-1] as one decimal number between blanks; false if it is not one.
bool parse(const char* text, int n, double& value) {
    char buf[field + 1];
    int k = 0, i = 0;
    while (i < n && text[i] == ' ') ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) buf[k++] = text[i++];
    int digits = 0;
    while (i < n && digit(text[i])) buf[k++] = text[i++], ++digits;
    if (i < n && text[i] == '.') {
        buf[k++] = text[i++];
        while (i < n && digit(text[i])) buf[k++] = text[i++], ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
        buf[k++] = 'e';
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) buf[k++] = text[i++];
        if (i == n || !digit(text[i])) return false;
        while (i < n && digit(text[i])) buf[k++] = text[i++];
    }
    while (i < n && text[i] == ' ') ++i;
    if (i != n) return false;
    buf[k] = '\0';
    value = std::strtod(buf, nullptr);
    return true;
}

}  // namespace

extern "C" void rdf_(const char* text, float* q, int len_text) {
    double value = 0.0;
    if (!parse(text, std::clamp(len_text, 0, field), value)) return;
    const float factor = static_cast<float>(value);
    if (factor > 0.0f && std::isfinite(factor)) *q = factor;
}
