// Writing PAC archives: a tree of archives whose records take their bytes from the original
// file, from memory, from a file of the folder, from an archive of the tree, or from the output
// itself (an entry placed in the output's temporary as soon as it was made, so that no
// replaced entry waits in memory). Every size is known once the plan stands, and the rest is
// then written around the placed entries.
#pragma once
#include "formats/pac.h"
#include "io/stream.h"

struct PackArchive;

// placed: already written to the output, at offset, before the archive around it was.
enum class PackSourceKind { empty, original, bytes, file, archive, placed };

// How a replaced entry (kind bytes or placed) is read back to be checked against the file it
// was made from: as plain content, as a BGM around it, or as a PGD around it.
enum class PackEdit { content, bgm, pgd };

struct PackRecord {
    u8 name[PAC_NAME_SIZE];
    PackSourceKind kind;
    u64 size;
    u64 offset;            // original: position in the original file; placed: in the output
    u8* bytes;             // bytes: owned heap block of size bytes
    char* path;            // file: owned internal path
    PackArchive* archive;  // archive: owned
    char* edited;   // bytes, placed: the file they were made from (owned internal path), or null
    PackEdit edit;  // bytes, placed: how they are read back
    u64 checksum;   // placed: pack_checksum of the bytes written
};

struct PackArchive {
    u8 header[PAC_HEADER_SIZE];
    u32 count;
    PackRecord* records;  // heap array of count records
};

// A record with nothing in it (kind empty, name zeroed).
PackRecord pack_record_empty();
// Frees what a record owns and empties it.
void pack_record_clear(PackRecord* record);
// A new archive of count empty records (header zeroed, the count stored), or null.
PackArchive* pack_archive_create(u32 count);
void pack_archive_destroy(PackArchive* archive);
// 1022 + 40 x count + the records' sizes.
u64 pack_archive_size(const PackArchive* archive);
// The header written for the archive: its header bytes with its count stored.
void pack_archive_header(const PackArchive& archive, u8 (&header)[PAC_HEADER_SIZE]);

// Where file records take their bytes from (a folder the caller opens them below), and
// whether the writing is to stop.
class PacWriteFiles {
public:
    enum class Open { opened, failed, changed };
    // Opens the record's file (record.path); changed when it is no longer one of record.size
    // bytes. Only one file is open at a time.
    virtual Open open(const PackRecord& record) = 0;
    // Reads exactly size bytes of the open file.
    virtual bool read(u8* buffer, u32 size) = 0;
    virtual void close() = 0;
    virtual bool interrupted() = 0;

protected:
    ~PacWriteFiles() = default;
};

// Why a record could not be written; path: the file concerned (cp932 internal), or null.
enum class PacWriteFailure {
    none,
    out_of_memory,
    interrupted,
    read_original,
    read_file,
    open_file,
    file_changed,
    write_output
};
struct PacWriteResult {
    PacWriteFailure failure;
    const char* path;
};

// A checksum of bytes (FNV-1a, 64 bits) that goes on from sum: PACK_CHECKSUM_START, or what
// it gave for the bytes before.
inline constexpr u64 PACK_CHECKSUM_START = 0xCBF29CE484222325ull;
u64 pack_checksum(u64 sum, const u8* bytes, u64 size);

// Writes what the record holds to output: the original file's bytes from source, the memory
// block, the file, or the archive (header, index with the offsets its sizes give, then the
// records in order); a placed record is stepped over (output must be seekable). Adds the
// bytes written to *written. Stops at the first failure, or once files says to.
PacWriteResult pac_write_record(Stream* output, Stream* source, PacWriteFiles* files,
                                const PackRecord& record, u64* written);
