/*
 * Gives tests a scratch directory and runs a program inside it as a child process. SetUp has to
 * succeed before the helpers are used, since they resolve names against `dir`. run passes input
 * and captures output through files, then removes them once they are read back.
 */
#include "program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

void ProgramTest::SetUp() {
    // mkdtemp replaces the X's in place, so the template must be a writable string; `dir` takes it
    // only after success.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "fourstream_tools_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
}

void ProgramTest::TearDown() { std::filesystem::remove_all(dir); }

std::filesystem::path ProgramTest::write(const std::string& name, const std::string& text) const {
    const std::filesystem::path path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string ProgramTest::read(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Outcome ProgramTest::run(const char* program, const std::vector<std::string>& args,
                         const std::string& input) const {
    // Standard streams go through files outside the scratch directory's listing.
    const std::filesystem::path io = dir / ".io";
    std::filesystem::create_directory(io);
    write(".io/in", input);

    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const std::string in = (io / "in").string(), out = (io / "out").string(),
                      err = (io / "err").string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd0 = open(in.c_str(), O_RDONLY);
        const int fd1 = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failed redirection or execv ends as an ordinary exit with status 127, not -1; _exit
        // keeps the child from flushing buffers copied from the test process.
        if (fd0 < 0 || fd1 < 0 || fd2 < 0 || chdir(dir.c_str()) != 0 || dup2(fd0, 0) < 0 ||
            dup2(fd1, 1) < 0 || dup2(fd2, 2) < 0)
            _exit(127);
        execv(program, argv.data());
        _exit(127);
    }
    Outcome outcome;
    int wstatus = 0;
    // A failed fork or death by signal leaves the status at -1.
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        outcome.status = WEXITSTATUS(wstatus);
    outcome.out = read(".io/out");
    outcome.err = read(".io/err");
    std::filesystem::remove_all(io);
    return outcome;
}
