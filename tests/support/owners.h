// Owners of what the code under test hands out, each for one scope: a Stream, an
// ErrorRecord, a heap text.
#pragma once
#include <memory>

#include "report/error_record.h"
#include "base/heap.h"
#include "io/stream.h"

struct StreamDeleter {
    void operator()(Stream* s) const { stream_destroy(s); }
};
using StreamPtr = std::unique_ptr<Stream, StreamDeleter>;

struct RecordDeleter {
    void operator()(ErrorRecord* e) const { error_record_destroy(e); }
};
using RecordPtr = std::unique_ptr<ErrorRecord, RecordDeleter>;

struct TextDeleter {
    void operator()(char* t) const { heap_free(t); }
};
using TextPtr = std::unique_ptr<char, TextDeleter>;
