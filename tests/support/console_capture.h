// Standard output and error of the test process sent to files for one scope, so that a front
// end's command run in-process can be checked by what it printed.
#pragma once
#include <string>

class ConsoleCapture {
public:
    // The streams will go to two files in folder (internal form, ending with '\').
    explicit ConsoleCapture(const std::string& folder);
    // Stops capturing when stop() was not called.
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Sends both streams to the files, emptied. start() and stop() allocate nothing through
    // heap_alloc, so they may run under an allocation-failure injection. False when the
    // files cannot be made.
    bool start();
    // Puts the streams back and reads what was written.
    void stop();
    bool capturing() const { return capturing_; }
    const std::string& output() const { return output_; }
    const std::string& error() const { return error_; }

private:
    bool capturing_ = false;
    std::string output_path_;  // native
    std::string error_path_;
    std::string output_;
    std::string error_;
#ifdef _WIN32
    void* saved_output_ = nullptr;
    void* saved_error_ = nullptr;
    void* output_file_ = nullptr;
    void* error_file_ = nullptr;
#else
    int saved_output_ = -1;
    int saved_error_ = -1;
#endif
};
