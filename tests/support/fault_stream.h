// A Stream wrapper that fails its n-th read, seek, tell or size call, for testing every
// I/O failure path of probes and recognisers. Other calls pass straight through.
#pragma once
#include "io/stream.h"

// Wraps inner (not owned). fail_at: 1-based number of the counted call that fails; 0 = none.
// A failing read returns 0, a failing seek/tell/size returns 0 and leaves the inner alone.
Stream* fault_stream_create(Stream* inner, u32 fail_at);
// Number of counted calls (read, seek, tell, size) made so far.
u32 fault_stream_calls(Stream* stream);
// Position of the inner stream (for checking that recognition put it back).
u64 fault_stream_inner_position(Stream* stream);
