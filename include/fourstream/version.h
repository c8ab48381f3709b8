/* fourstream's version, set here and nowhere else: CMake reads it for the project's version,
 * the Python package reports it (fourstream.__version__, the `source` attribute of its output
 * files), and C and C++ callers can test it at compile time. Valid C and C++. */
#ifndef FOURSTREAM_VERSION_H
#define FOURSTREAM_VERSION_H

#define FOURSTREAM_VERSION_MAJOR 0
#define FOURSTREAM_VERSION_MINOR 1
#define FOURSTREAM_VERSION "0.1"

#endif
