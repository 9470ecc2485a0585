/*
 * Builds the surroundings of an output test, keeps one flag for the whole set-up, and releases the
 * parts in reverse order.
 */
#include "support/output_context.h"

#include "support/file_tree.h"
#include "support/temp_dir.h"

OutputContext::OutputContext(const std::string& rel)
    : base(test_temp_dir()), err(error_record_create(0)), sink(sink_create()) {
    recorder.attach(sink);
    // The chain stops at the first failure, so nothing is pushed before a base is set.
    ok_ = !base.empty() && err && sink && path_manager_init(&paths) &&
          path_manager_set_base(&paths, base.c_str()) &&
          path_manager_push_relative_dir(&paths, rel.c_str());
}

OutputContext::~OutputContext() {
    path_manager_destroy(&paths);
    sink_destroy(sink);
    error_record_destroy(err);
}

std::map<std::string, std::string> OutputContext::tree() const { return test_read_tree(base); }

std::string OutputContext::message() const {
    const char* text = error_message(err);
    return text ? text : "";
}
