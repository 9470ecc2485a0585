/*
 * Redirects the process's standard output and error into two files and later reads the files back
 * as strings. start() flushes stdio, opens both files and puts them in place of the streams while
 * keeping the originals; stop() flushes again, restores the originals and loads the text.
 * capturing_ ties the two together, so a repeated start() or stop() changes nothing. Windows swaps
 * the process's standard handles, other systems swap descriptors 1 and 2.
 */
#include "support/console_capture.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/heap.h"
#include "platform/platform.h"
#include "support/native_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

std::string native(const std::string& internal) { return test_native_path(internal); }

std::string read_all(const std::string& native_path) {
    std::ifstream in(native_path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

ConsoleCapture::ConsoleCapture(const std::string& folder)
    : output_path_(native(folder + "output.txt")), error_path_(native(folder + "error.txt")) {}

bool ConsoleCapture::start() {
    if (capturing_) return true;
    output_.clear();
    error_.clear();
    // Text still buffered belongs to the old streams; unflushed, it would turn up in the capture
    // files.
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef _WIN32
    auto create = [](const std::string& path) -> HANDLE {
        // TRUE makes the handles inheritable, so a child process can write to the same files.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE output = create(output_path_);
    HANDLE error = create(error_path_);
    if (output == INVALID_HANDLE_VALUE || error == INVALID_HANDLE_VALUE) {
        if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
        if (error != INVALID_HANDLE_VALUE) CloseHandle(error);
        return false;
    }
    saved_output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    saved_error_ = GetStdHandle(STD_ERROR_HANDLE);
    output_file_ = output;
    error_file_ = error;
    SetStdHandle(STD_OUTPUT_HANDLE, output);
    SetStdHandle(STD_ERROR_HANDLE, error);
#else
    const int output = open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int error = open(error_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // If one file fails to open, the other is closed and the streams stay untouched.
    if (output < 0 || error < 0) {
        if (output >= 0) close(output);
        if (error >= 0) close(error);
        return false;
    }
    // The duplicates keep the original streams reachable once dup2 has replaced them.
    saved_output_ = dup(STDOUT_FILENO);
    saved_error_ = dup(STDERR_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(error, STDERR_FILENO);
    close(output);
    close(error);
#endif
    capturing_ = true;
    return true;
}

ConsoleCapture::~ConsoleCapture() {
    if (capturing_) stop();
}

void ConsoleCapture::stop() {
    if (!capturing_) return;
    capturing_ = false;
    // Must come before the streams are put back, or buffered output would miss the files.
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef _WIN32
    SetStdHandle(STD_OUTPUT_HANDLE, saved_output_);
    SetStdHandle(STD_ERROR_HANDLE, saved_error_);
    CloseHandle(output_file_);
    CloseHandle(error_file_);
#else
    dup2(saved_output_, STDOUT_FILENO);
    dup2(saved_error_, STDERR_FILENO);
    close(saved_output_);
    close(saved_error_);
#endif
    output_ = read_all(output_path_);
    error_ = read_all(error_path_);
}
