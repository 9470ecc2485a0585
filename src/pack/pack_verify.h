// The check of a written pack before it takes its name: the file is read back through the
// converter's own decoders and compared with what was planned.
#pragma once
#include "io/stream.h"
#include "io/text_buffer.h"
#include "pack/pack_write.h"

enum class PackVerifyResult { same, differs, failed };

// Reads written (the file just written, from its start) back: every archive through the PAC
// decoder with the names, sizes and offsets of its plan; every kept entry byte-equal to
// source's bytes (or to the folder's file it was added from, read below folder); every
// replaced entry byte-equal to what was planned (an entry placed in the output as it was
// made: the checksum of the bytes placed) and, decoded as the converter decodes it (PGD, BGM,
// bitmap), showing the pixels of the edited file (a picture) or its bytes. differs: *entry gets the
// entry's path (cp932, '\' between nested names; empty for the file itself). failed: a read
// or an allocation failed.
PackVerifyResult pack_verify(Stream* written, Stream* source, const PackFolder& folder, const PackRecord& record,
                             TextBuffer* entry);

// Test hook: the byte at offset (from the start) of every file written is inverted before it
// is read back; a negative offset (the default) leaves the files alone.
void pack_verify_set_test_damage(i64 offset);
// Applies the hook to written; false when the byte could not be changed.
bool pack_verify_apply_test_damage(Stream* written);
