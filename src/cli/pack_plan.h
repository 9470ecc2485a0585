// What --pack writes, planned in full before anything is written: a tree of archives whose
// records take their bytes from the original file, from memory, from a file of the folder or
// from an archive of the tree. Every size is known once the plan stands, so the index of each
// archive is written straight away and a refusal can still leave the disk untouched.
#pragma once
#include "cli/text_buffer.h"
#include "formats/pac.h"
#include "io/stream.h"

struct PackArchive;

enum class PackSourceKind { empty, original, bytes, file, archive };

// How a replaced entry (kind bytes) is read back to be checked against the file it was made
// from: as plain content, as a BGM around it, or as a PGD around it.
enum class PackEdit { content, bgm, pgd };

struct PackRecord {
    u8 name[PAC_NAME_SIZE];
    PackSourceKind kind;
    u64 size;
    u64 offset;             // original: position in the original file
    u8* bytes;              // bytes: owned heap block of size bytes
    char* path;             // file: owned internal path
    PackArchive* archive;   // archive: owned
    char* edited;           // bytes: the file they were made from (owned internal path), or null
    PackEdit edit;          // bytes: how they are read back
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

// Writes what the record holds to output: the original file's bytes from source, the memory
// block, the file, or the archive (header, index with the offsets its sizes give, then the
// records in order). Adds the bytes written to *written. False on a read or write failure,
// with the reason (UTF-8) in error.
bool pack_write_record(Stream* output, Stream* source, const PackRecord& record, u64* written, TextBuffer* error);
