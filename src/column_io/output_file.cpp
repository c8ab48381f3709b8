#include "fourstream/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace fourstream::io {

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw OutputError("cannot write " + path + ": " + why);
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t current_umask() {
    const mode_t m = umask(0);
    umask(m);
    return m;
}

// Checks the target; returns the permission bits the new file gets.
mode_t target_mode(const std::string& path) {
    if (path.empty()) throw OutputError("the output file name is empty");
    if (path.back() == '/') refuse(path, "the name ends in '/' (a folder, not a file)");
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) refuse(path, std::strerror(errno));
        const std::string folder = folder_of(path);
        if (access(folder.c_str(), W_OK | X_OK) != 0)
            refuse(path, "folder " + folder + ": " + std::strerror(errno));
        return 0666 & ~current_umask();
    }
    if (S_ISLNK(st.st_mode)) refuse(path, "it is a symbolic link (not followed, not replaced)");
    if (S_ISDIR(st.st_mode)) refuse(path, "it is a directory");
    if (S_ISFIFO(st.st_mode)) refuse(path, "it is a FIFO (not replaced)");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) refuse(path, "it is a device (not replaced)");
    if (S_ISSOCK(st.st_mode)) refuse(path, "it is a socket (not replaced)");
    if (!S_ISREG(st.st_mode)) refuse(path, "it is not a regular file (not replaced)");
    if ((st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0)
        refuse(path, "it is read-only (not replaced)");
    return st.st_mode & 0777;
}

// The temporary file of the write under way, for the signal handler: a fixed buffer, set
// while the signals are blocked and before the handler is installed.
char pending[PATH_MAX];
volatile sig_atomic_t have_pending = 0;
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: removes the temporary file, then lets the signal end the program as it
// would have without the handler.
extern "C" void remove_pending_and_reraise(int sig) {
    if (have_pending) unlink(pending);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);  // delivered when the handler returns and unblocks it
}

sigset_t cleanup_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : cleanup_signals) sigaddset(&set, sig);
    return set;
}

// The temporary file in the target's folder, created with the cleanup signals blocked and
// removed again (file and handlers) when the object ends, unless it was renamed.
class Temporary {
  public:
    explicit Temporary(const std::string& path) {
        std::string name = folder_of(path) + "/." + base_of(path) + ".XXXXXX";
        if (name.size() >= sizeof pending) refuse(path, "the name is too long");
        const sigset_t set = cleanup_set();
        sigset_t old;
        pthread_sigmask(SIG_BLOCK, &set, &old);
        fd_ = mkstemp(name.data());
        const int error = errno;
        if (fd_ >= 0) {
            std::memcpy(pending, name.c_str(), name.size() + 1);
            have_pending = 1;
            struct sigaction act {};
            act.sa_handler = remove_pending_and_reraise;
            sigemptyset(&act.sa_mask);
            for (int k = 0; k < count; ++k) {
                sigaction(cleanup_signals[k], nullptr, &previous_[k]);
                // A signal the program ignores (nohup, a background job) stays ignored.
                installed_[k] = previous_[k].sa_handler != SIG_IGN;
                if (installed_[k]) sigaction(cleanup_signals[k], &act, nullptr);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (fd_ < 0)
            refuse(path, "cannot create a temporary file in " + folder_of(path) + ": " +
                             std::strerror(error));
        name_ = name;
    }

    ~Temporary() {
        if (fd_ >= 0) close(fd_);
        if (!renamed_) unlink(name_.c_str());
        const sigset_t set = cleanup_set();
        sigset_t old;
        pthread_sigmask(SIG_BLOCK, &set, &old);
        have_pending = 0;
        for (int k = 0; k < count; ++k)
            if (installed_[k]) sigaction(cleanup_signals[k], &previous_[k], nullptr);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    // Closes the file; false (with errno) when the close reports an error.
    bool close_file() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

    // Renames the file over path; false (with errno) on failure.
    bool rename_to(const std::string& path) {
        if (std::rename(name_.c_str(), path.c_str()) != 0) return false;
        renamed_ = true;
        have_pending = 0;  // the name is the target's now
        return true;
    }

  private:
    static constexpr int count = sizeof cleanup_signals / sizeof cleanup_signals[0];
    int fd_ = -1;
    std::string name_;
    bool renamed_ = false;
    struct sigaction previous_[count] = {};
    bool installed_[count] = {};
};

}  // namespace

void check_output_target(const std::string& path, const std::vector<std::string>& inputs) {
    target_mode(path);
    struct stat out;
    if (lstat(path.c_str(), &out) != 0) return;  // a new name
    for (const std::string& input : inputs) {
        struct stat in;
        if (stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            refuse(path, "it is the input file " + input + " (not replaced)");
    }
}

void write_output_file(const std::string& path, const std::string& text,
                       const std::function<void()>& before_rename) {
    const mode_t mode = target_mode(path);
    Temporary tmp(path);
    auto fail = [&](int error) { refuse(path, std::strerror(error)); };
    if (fchmod(tmp.fd(), mode) != 0) fail(errno);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(tmp.fd(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (fsync(tmp.fd()) != 0) fail(errno);
    if (!tmp.close_file()) fail(errno);
    if (before_rename) before_rename();
    target_mode(path);  // refuse what may have appeared under the name meanwhile
    if (!tmp.rename_to(path)) fail(errno);
}

}  // namespace fourstream::io
