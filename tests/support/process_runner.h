// Runs a program as a child process for the command-line tests (POSIX): arguments and
// folder in the native form, standard output and error captured, standard error optionally
// on a pseudo terminal.
#pragma once
#ifndef _WIN32
#include <string>
#include <vector>

struct ProcessOptions {
    std::string folder;             // working folder (native); empty: the test's own
    bool error_on_terminal = false;  // standard error is a pseudo terminal of 100 columns
    std::vector<std::string> environment;  // NAME=value settings over the inherited ones
};

struct ProcessResult {
    bool started = false;
    int exit_status = -1;  // when it exited
    int signal = 0;        // when a signal ended it
    std::string output;
    std::string error;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const std::vector<std::string>& arguments, const ProcessOptions& options = {});
    // Sends SIGINT, as Ctrl-C at a terminal would.
    void interrupt();
    // Sends any signal.
    void send(int signal);
    // Waits for the end, collecting all output.
    ProcessResult wait();
    // The process's id, or -1 before a start.
    int pid() const { return pid_; }

private:
    void drain(int timeout_ms);

    int pid_ = -1;
    int output_fd_ = -1;
    int error_fd_ = -1;
    ProcessResult result_;
};

ProcessResult run_process(const std::vector<std::string>& arguments, const ProcessOptions& options = {});
#endif
