/*
 * Starts a program with fork and execve and gathers its two output streams into a ProcessResult.
 * start leaves the process id and the reading ends in the object; wait drains both streams to
 * their end and then reaps the child. Signals can be sent between the two calls, and run_process
 * joins them for the simple case.
 */
#ifndef _WIN32
#include "support/process_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace {

// The -1 marks a descriptor as closed: a second call does nothing, and poll ignores a negative
// entry.
void close_fd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

}  // namespace

// Without a finished wait the child may still run, so it is killed and reaped here. After wait
// pid_ is -1, and no signal can hit a reused process id.
ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_fd(&output_fd_);
    close_fd(&error_fd_);
}

// True means only that the fork succeeded. A folder that cannot be entered shows up later as exit
// status 126, a program that cannot be run as 127.
bool ChildProcess::start(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    int output_pipe[2];
    if (pipe(output_pipe) != 0) return false;
    int error_read = -1, error_write = -1;
    if (options.error_on_terminal) {
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 30;
        if (openpty(&error_read, &error_write, nullptr, nullptr, &size) != 0) return false;
    } else {
        int error_pipe[2];
        if (pipe(error_pipe) != 0) return false;
        error_read = error_pipe[0];
        error_write = error_pipe[1];
    }
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    // An extra setting replaces the inherited one of the same name (getenv finds the first).
    for (const std::string& e : options.environment) {
        // The prefix includes the equals sign, so PATH=x replaces PATH=... but leaves PATHEXT=...
        // alone.
        const std::string prefix = e.substr(0, e.find('=') + 1);
        std::erase_if(environment, [&](const std::string& inherited) { return inherited.rfind(prefix, 0) == 0; });
        environment.push_back(e);
    }

    const pid_t pid = fork();
    if (pid == 0) {
        if (options.error_on_terminal) setsid();
        dup2(output_pipe[1], STDOUT_FILENO);
        dup2(error_write, STDERR_FILENO);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        close(output_pipe[0]);
        close(output_pipe[1]);
        close(error_read);
        close(error_write);
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // execve does not search PATH, and a relative program path counts from options.folder,
        // which is already the working folder. _exit leaves the parent's buffered output and exit
        // handlers untouched.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held these writing ends open, drain would not see the end of the streams.
    close(output_pipe[1]);
    close(error_write);
    if (pid < 0) {
        close(output_pipe[0]);
        close(error_read);
        return false;
    }
    pid_ = pid;
    output_fd_ = output_pipe[0];
    error_fd_ = error_read;
    result_ = ProcessResult{};
    result_.started = true;
    return true;
}

void ChildProcess::interrupt() { send(SIGINT); }

void ChildProcess::send(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

// The timeout applies to each poll, not to the whole call; -1 waits without limit. Serving both
// streams together keeps the child from blocking on one while the other is read.
void ChildProcess::drain(int timeout_ms) {
    while (output_fd_ >= 0 || error_fd_ >= 0) {
        pollfd fds[2] = {{output_fd_, POLLIN, 0}, {error_fd_, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        int* fd_of[2] = {&output_fd_, &error_fd_};
        std::string* text_of[2] = {&result_.output, &result_.error};
        for (int i = 0; i < 2; ++i) {
            // A hang-up may come without POLLIN, and the read is still needed to notice the end
            // and close the descriptor.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(*fd_of[i], buffer, sizeof buffer);
            if (n > 0) {
                text_of[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A pseudo terminal reports EIO once the child's side is closed.
                close_fd(fd_of[i]);
            }
        }
    }
}

// Draining comes before waitpid because a child blocked on a full pipe would not exit. A second
// call returns the same result.
ProcessResult ChildProcess::wait() {
    drain(-1);
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) result_.exit_status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
        pid_ = -1;
    }
    return result_;
}

ProcessResult run_process(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    ChildProcess child;
    if (!child.start(arguments, options)) return ProcessResult{};
    return child.wait();
}
#endif
