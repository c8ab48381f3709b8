// Runs a built program as a user would: in a scratch directory, with given arguments and
// standard input, capturing standard output, standard error and the exit status.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status; -1 when the program did not exit normally
};

// A test with its own empty scratch directory, removed afterwards.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `text` to the file `name` in the scratch directory; returns its path.
    std::filesystem::path write(const std::string& name, const std::string& text) const;
    // The whole content of a file in the scratch directory.
    std::string read(const std::string& name) const;

    // Runs `program` with `args` in the scratch directory, `input` on its standard input.
    Outcome run(const char* program, const std::vector<std::string>& args,
                const std::string& input = "") const;

    std::filesystem::path dir;
};
