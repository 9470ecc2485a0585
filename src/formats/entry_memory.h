// What converting one entry takes from the heap at most, told from its first bytes: the
// engine admits entries by it, so that the pictures in flight stay within the job's memory
// bound however many workers there are, and entries that need little do not wait for room
// that large ones need.
#pragma once
#include "io/stream.h"

// What every entry's conversion takes besides its buffers: names, paths, the output file,
// the decoder records, the probes' reads (a few KiB).
inline constexpr u64 ENTRY_MEMORY_FIXED = 64 << 10;

// An upper bound of the heap one entry of size_low/size_high bytes at the stream's position
// (all bits set: to the end) holds at any moment while it is converted as a container's
// entry or an input that is no archive (convert_entry, convert_standalone): the PGD decoder's
// buffers and the picture it yields, or file_output's copy, or the picture writers'
// memory for a bitmap (bmp_output_memory), or the index read to describe a damaged
// archive, whichever is the most. Headers are believed only
// as far as the decoders believe them (data present in the stream, output that the packed
// bytes can yield), so a header that promises more than the entry holds reserves no more than
// the entry can really cost. When the head cannot be read, every byte counts three times.
// The stream is put back at its position.
u64 entry_memory_need(Stream* stream, u32 size_low, u32 size_high);
