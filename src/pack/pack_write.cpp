/*
 * Connects pac_write_record to the files of a packed folder through a FolderFiles adapter that
 * lives for one call. The adapter holds one open file at a time, so each successful open needs its
 * close before the next.
 */
#include "pack/pack_write.h"

namespace {

// The files of the folder, opened below it without following links.
class FolderFiles final : public PacWriteFiles {
public:
    FolderFiles(const PackFolder& folder, PackWriteStop stop, void* user) : folder_(folder), stop_(stop), user_(user) {}

    Open open(const PackRecord& record) override {
        PlatError code = 0;
        const PlatReadOpen opened =
            plat_file_open_below(folder_.dir, record.path + folder_.prefix, &file_, &code);
        if (opened != PlatReadOpen::opened)
            return opened == PlatReadOpen::failed ? Open::failed : Open::changed;
        u64 size = 0;
        // The plan relies on record.size, so a file that has grown or shrunk since counts as
        // changed. It is closed here because only Open::opened leaves a file open for the writer.
        if (plat_file_size(file_, &size) && size == record.size) return Open::opened;
        close();
        return Open::changed;
    }
    bool read(u8* buffer, u32 size) override {
        u32 done = 0;
        return plat_file_read(file_, buffer, size, &done) && done == size;
    }
    void close() override {
        plat_file_close(file_);
        file_ = nullptr;
    }
    // Without a stop callback the writing is never interrupted.
    bool interrupted() override { return stop_ && stop_(user_); }

private:
    const PackFolder& folder_;
    PackWriteStop stop_;
    void* user_;
    PlatFile* file_ = nullptr;
};

}  // namespace

PacWriteResult pack_write_record(Stream* output, Stream* source, const PackFolder& folder,
                                 const PackRecord& record, u64* written, PackWriteStop stop, void* user) {
    FolderFiles files(folder, stop, user);
    return pac_write_record(output, source, &files, record, written);
}
