// What the parts of the pack share: small holders, whole files read into memory, the folder
// being packed and numbers shown in messages.
#pragma once
#include "report/error_record.h"
#include "base/heap.h"
#include "io/stream.h"
#include "base/text.h"
#include "io/text_buffer.h"
#include "pack/pack_message.h"
#include "pack/pack_write.h"
#include "platform/platform.h"

inline constexpr u64 PACK_LIMIT = U32_ALL;  // offsets and sizes of a PAC record are 32-bit

struct StreamHolder {
    Stream* stream = nullptr;
    StreamHolder() = default;
    StreamHolder(const StreamHolder&) = delete;
    StreamHolder& operator=(const StreamHolder&) = delete;
    ~StreamHolder() { stream_destroy(stream); }
};

struct Bytes {
    u8* data = nullptr;
    u64 size = 0;
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { heap_free(data); }
    u8* release() {
        u8* p = data;
        data = nullptr;
        return p;
    }
};

struct ErrorHolder {
    ErrorRecord* err = error_record_create(0);
    ErrorHolder() = default;
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
    ~ErrorHolder() { error_record_destroy(err); }
};

// Reads an open file whole (below 4 GiB) into memory and closes it. False when it cannot be
// read.
bool pack_read_and_close(PlatFile* file, Bytes* out);
// The same for the file at path. False when it cannot be opened or read.
bool pack_read_file(const char* path, Bytes* out);

// The folder a pack reads (DIR), opened once as the user named it. Every file below it is
// opened through plat_file_open_below: no link inside it is followed and no FIFO, socket or
// device is read, whatever stands there by the time it is opened.
class FolderReader {
public:
    FolderReader() = default;
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;
    ~FolderReader() { plat_dir_close(dir_); }

    // folder: the internal path ending with '\'.
    bool open(const char* folder, PlatError* error) {
        dir_ = plat_dir_open(folder, error);
        prefix_ = text_length(folder);
        return dir_ != nullptr;
    }
    // A file whose path starts with the folder's.
    PlatReadOpen open_file(const char* path, PlatFile** file, PlatError* error) const {
        return plat_file_open_below(dir_, path + prefix_, file, error);
    }
    // Reads the whole file (below 4 GiB) into out; *error is 0 after a read that stopped short.
    PlatReadOpen read(const char* path, Bytes* out, PlatError* error) const {
        PlatFile* file = nullptr;
        const PlatReadOpen opened = open_file(path, &file, error);
        if (opened != PlatReadOpen::opened) return opened;
        if (pack_read_and_close(file, out)) return PlatReadOpen::opened;
        *error = plat_last_error();
        return PlatReadOpen::failed;
    }
    PackFolder folder() const { return PackFolder{dir_, prefix_}; }

private:
    PlatDir* dir_ = nullptr;
    size_t prefix_ = 0;
};

// A number as text, for messages.
struct Number {
    TextBuffer text;
    Number() = default;
    explicit Number(i64 value) { set(value); }
    void set(i64 value) {
        text.clear();
        if (value < 0) text.append_char('-');
        text.append_u64(value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value));
    }
    const char* get() const { return text.text(); }
    PackArg arg() const { return pack_arg_plain(text.text()); }
};

// The last component of a path.
inline const char* pack_name_of(const char* path) { return path + (sjis_find_last(path, '\\') + 1); }
