// Owns a test Stream for one scope.
#pragma once
#include <memory>

#include "io/stream.h"

struct StreamDeleter {
    void operator()(Stream* s) const { stream_destroy(s); }
};
using StreamPtr = std::unique_ptr<Stream, StreamDeleter>;
