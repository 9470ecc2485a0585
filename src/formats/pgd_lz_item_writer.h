// The item layer of the PGD LZ format for packers: literal runs and back-references written
// into a caller's buffer, with a control byte opened every eight items.
#pragma once
#include <cstring>

#include "formats/pgd_lz.h"

// overflow is set (and nothing more written) once an item does not fit the capacity.
struct PgdLzItemWriter {
    u8* out;
    u32 capacity;
    u32 used = 0;
    u32 control_at = 0;
    u32 flag = 0;  // 0 = the next item opens a new group
    bool overflow = false;

    bool reserve(u32 n) {
        if (overflow || capacity - used < n) overflow = true;
        return !overflow;
    }
    void begin_item(bool reference) {
        if (flag == 0) {
            if (!reserve(1)) return;
            control_at = used;
            out[used++] = 0;
            flag = 1;
        }
        if (reference) out[control_at] |= static_cast<u8>(flag);
        flag = (flag << 1) & 0xFFu;
    }
    void literals(const u8* src, u32 n) {
        while (n > 0 && !overflow) {
            const u32 run = n < PGD_LZ_MAX_RUN ? n : PGD_LZ_MAX_RUN;
            begin_item(false);
            if (!reserve(1 + run)) return;
            out[used++] = static_cast<u8>(run);
            std::memcpy(out + used, src, run);
            used += run;
            src += run;
            n -= run;
        }
    }
    void reference(u32 offset, u32 length) {
        begin_item(true);
        if (!reserve(PGD_LZ_REFERENCE_BYTES)) return;
        out[used++] = static_cast<u8>(offset);
        out[used++] = static_cast<u8>(offset >> 8);
        out[used++] = static_cast<u8>(length);
    }
};
