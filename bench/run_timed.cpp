// Runs one command and prints its wall time in seconds and its peak resident memory in KiB:
//   run_timed COMMAND [ARGUMENT...]  ->  "0.123456789 45678"
// The command's own output goes to /dev/null unless RUN_TIMED_VERBOSE is set; its exit status
// is passed on, so a failed run stops the benchmark instead of giving a figure.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// <chrono> cannot be compiled with the cp932 execution character set (it spells "µs").
#include <time.h>

namespace {

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: run_timed COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const bool verbose = std::getenv("RUN_TIMED_VERBOSE") != nullptr;
    const double start = now_seconds();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("run_timed: fork");
        return 2;
    }
    if (child == 0) {
        if (!verbose) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
        }
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("run_timed: wait4");
        return 2;
    }
    const double wall = now_seconds() - start;
    std::printf("%.9f %ld\n", wall, usage.ru_maxrss);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
