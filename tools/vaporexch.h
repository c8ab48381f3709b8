// Humidity conversions shared by the programs: saturation vapour pressure over water, and
// relative humidity <-> water-vapour density. Pressure in hPa, temperature in K, relative
// humidity in percent, vapour density in g/m3.
#pragma once

float es(float t);
float sdfromrh(float p, float t, float rh);
float rhfromsd(float p, float t, float sd);
