// What the output stages and expanders need around them in a test: a PathManager whose base
// is a fresh temporary folder and whose relative directory is pushed, an ErrorRecord, and a
// ProgressSink reporting to a RecordingSink.
#pragma once
#include <map>
#include <string>

#include "report/error_record.h"
#include "report/progress_sink.h"
#include "paths/path_manager.h"
#include "support/recording_sink.h"

struct OutputContext {
    // rel: the relative directory pushed onto the PathManager ("out" gives base\out\).
    explicit OutputContext(const std::string& rel = "out");
    ~OutputContext();
    OutputContext(const OutputContext&) = delete;
    OutputContext& operator=(const OutputContext&) = delete;

    bool ready() const { return ok_; }
    // Files written below the base folder: path relative to the base -> bytes.
    std::map<std::string, std::string> tree() const;
    std::string message() const;  // the ErrorRecord's message

    std::string base;  // ends with '\'
    PathManager paths{};
    ErrorRecord* err = nullptr;
    ProgressSink* sink = nullptr;
    RecordingSink recorder;

private:
    bool ok_ = false;
};
