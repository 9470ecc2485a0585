// Tests of permissions run as root (as CI does) only when they give root up: the body runs in
// a child process as the user nobody, over a folder handed to that user first.
#pragma once
#include <functional>
#include <string>

enum class UnprivilegedRun { passed, failed, skipped };

// Runs body as an unprivileged user: when this process is root (POSIX), in a child process
// that has become the user nobody, after folder and everything below it were given to that
// user; otherwise here. The child's failures and skips are reported in this test (a failure
// with ADD_FAILURE, its own lines printed by the child); the result says which.
UnprivilegedRun test_run_unprivileged(const std::string& folder, const std::function<void()>& body);
