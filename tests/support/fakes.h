// Recording fake companion routines for the driver, solver and optics tests.
//
// Every fake appends one Call to fakes::calls() (its name, its scalar arguments by value in
// argument order, the addresses of its array arguments, its character arguments with their
// lengths) and then does what fakes::settings() says. fakes::reset() clears the record and
// restores the defaults listed below.
#pragma once

#include <complex>
#include <functional>
#include <string>
#include <vector>

namespace fakes {

struct Call {
    std::string name;
    std::vector<double> values;      // scalar arguments, dereferenced, in argument order
    std::vector<const void*> ptrs;   // addresses of array (and output) arguments, in order
    std::vector<std::string> texts;  // character arguments, as many characters as their length
    std::vector<int> lengths;        // the hidden character lengths
};

struct Settings {
    // absorb: kgas = absorb(t, p, h, freq). Default: 1e-4.
    std::function<float(float t, float p, float h, float freq)> absorb;
    // drp: default leaves bins 1-5, 26-40, 61-80 empty (code 0, density 0).
    std::function<void(float* rbin, float* nbin, float hyd3, float hyd7, int drpopt, float hyd4,
                       float hyd8, float hyd1, float densfac)>
        drp;
    // par: default leaves bins 6-25, 41-60 empty.
    std::function<void(float* rbin, float* nbin, float hyd5, float hyd6, float hyd2,
                       const std::string& spec2, const std::string& spec4, const float* rhoeff,
                       float densfac)>
        par;
    // bwt / tbb: default the identity pair (radiance in kelvin).
    std::function<float(float freq, float temp)> bwt;
    std::function<float(float freq, float radiance)> tbb;
    // legendre: default the true polynomials by the three-term recurrence.
    std::function<void(int n, float x, float* p)> legendre;
    // Refractive indices returned by mwater and mice.
    std::complex<float> m_water{7.0f, -2.5f};
    std::complex<float> m_ice{1.78f, -0.003f};
    // scatdb: default cabs 1e-10, csca 2e-10, g 0.3, s = d / 4.
    std::function<void(float freq, float temp, int dbsel, float d, float& cabs, float& csca,
                       float& g, float& s)>
        scatdb;
    // rdf: default leaves q unchanged.
    std::function<void(const std::string& text, float& q)> rdf;
    // vr: default 5 m/s.
    std::function<float(float r, float vfac)> vr;
    // rttov_fastem5: emissivities returned in elements 1 and 2.
    float fastem_ev = 0.6f;
    float fastem_eh = 0.4f;
};

std::vector<Call>& calls();
Settings& settings();
void reset();

// Names of the recorded calls, in order; and how many calls a name has.
std::vector<std::string> names();
int count(const std::string& name);
// The calls of one name, in order.
std::vector<Call> of(const std::string& name);

}  // namespace fakes
