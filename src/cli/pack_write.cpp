/*
 * Connects the archive writer in pac_write_record to the folder on disk and to the messages shown
 * to the user. The writer asks FolderFiles to open, read and close the file behind a record, and
 * polls it for interrupts. When it reports a failure, pack_write_record turns the code and the
 * optional path into one line in error.
 */
#include "cli/pack_write.h"

#include "cli/messages.h"
#include "cli/terminal_text.h"
#include "platform/console.h"

namespace {

// The files of the folder, opened below it without following links.
class FolderFiles final : public PacWriteFiles {
public:
    explicit FolderFiles(const PackFolder& folder) : folder_(folder) {}

    Open open(const PackRecord& record) override {
        PlatError code = 0;
        const PlatReadOpen opened =
            plat_file_open_below(folder_.dir, record.path + folder_.prefix, &file_, &code);
        if (opened != PlatReadOpen::opened)
            return opened == PlatReadOpen::failed ? Open::failed : Open::changed;
        // The size must still be the planned one. On a mismatch the file is closed here, because
        // the writer is told that none was opened.
        u64 size = 0;
        if (plat_file_size(file_, &size) && size == record.size) return Open::opened;
        close();
        return Open::changed;
    }
    bool read(u8* buffer, u32 size) override {
        u32 done = 0;
        // A short read counts as a failure, so the caller never takes a partly filled buffer for
        // data.
        return plat_file_read(file_, buffer, size, &done) && done == size;
    }
    void close() override {
        plat_file_close(file_);
        file_ = nullptr;
    }
    bool interrupted() override { return console_interrupt_requested(); }

private:
    const PackFolder& folder_;
    PlatFile* file_ = nullptr;
};

// Only the formats for a single file hold a %s; none and write_output share the last line, though
// the caller handles none before asking.
const char* reason_format(PacWriteFailure failure) {
    switch (failure) {
        case PacWriteFailure::none: break;
        case PacWriteFailure::out_of_memory: return cli_tr("out of memory");
        case PacWriteFailure::interrupted: return cli_tr("interrupted");
        case PacWriteFailure::read_original: return cli_tr("cannot read the original");
        case PacWriteFailure::read_file: return cli_tr("cannot read: %s");
        case PacWriteFailure::open_file: return cli_tr("cannot open: %s");
        case PacWriteFailure::file_changed: return cli_tr("the file changed while packing: %s");
        case PacWriteFailure::write_output: break;
    }
    return cli_tr("cannot write the output");
}

}  // namespace

bool pack_write_record(Stream* output, Stream* source, const PackFolder& folder,
                       const PackRecord& record, u64* written, TextBuffer* error) {
    FolderFiles files(folder);
    const PacWriteResult result = pac_write_record(output, source, &files, record, written);
    if (result.failure == PacWriteFailure::none) return true;
    error->clear();
    TextBuffer shown;
    // Without a path the argument stays empty, which suits the formats that have no %s.
    if (result.path) append_terminal_text(&shown, result.path, true);
    cli_format(error, reason_format(result.failure), {shown.text()});
    return false;
}
