// What the benchmarks share: a monotonic clock and reading a whole file.
#pragma once
#include <cstdio>
#include <vector>

// <chrono> cannot be compiled with the cp932 execution character set (it spells "µs").
#include <time.h>

// Seconds on the monotonic clock.
inline double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Appends the file's bytes; false when it cannot be opened.
inline bool read_file(const char* path, std::vector<unsigned char>* bytes) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}
