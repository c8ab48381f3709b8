// fourstream: brightness temperatures of atmospheric columns from files.
#include <iostream>

#include "cli.h"

int main(int argc, char** argv) { return fsapp::main_program(argc, argv, std::cout, std::cerr); }
