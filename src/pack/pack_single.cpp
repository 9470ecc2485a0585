/*
 * Turns one input file into a single PGD or BGM: the file is read whole, wrapped in memory and
 * passed to the run as one record that holds its own bytes. The request's form picks the path:
 * audio is probed before it is wrapped, while a picture is decoded to pixels for c11 or reduced to
 * its content for the other methods. Refusals up to that point return before an output is opened.
 * One name helper reads a position from the input's name and the other cuts it off, so both have
 * to recognise the same pattern.
 */
#include "pack/pack_forms.h"

#include "content/ogg_probe.h"
#include "content/wave_probe.h"
#include "formats/bgm_write.h"
#include "formats/pgd.h"
#include "formats/pgd_write.h"
#include "image/dib.h"
#include "base/byte_order.h"
#include "base/heap_block.h"
#include "io/memory_stream.h"
#include "pack/pack_picture.h"

namespace {

using M = PackMessage;

// The position the conversion puts into a PGD's output name: "<name>_pgdx<X>y<Y>" before
// the extension (cg01_pgdx100y-20.png). False when the name carries none.
bool offset_from_name(const char* path, i32* x, i32* y) {
    const char* name = path + (sjis_find_last(path, '\\') + 1);
    const i32 dot = sjis_find_last(name, '.');
    const size_t end = dot >= 0 ? static_cast<size_t>(dot) : text_length(name);
    // Backwards over Y, 'y', X, 'x' and "_pgd".
    auto number = [&](size_t* at, i32* value) {
        size_t digits = 0;
        // Ten digits cover every i32 and keep v far inside an i64. In a longer run the character
        // left in front is another digit, so the caller's test for 'y' or 'x' fails.
        while (*at > 0 && name[*at - 1] >= '0' && name[*at - 1] <= '9' && digits < 10) {
            --*at;
            ++digits;
        }
        if (digits == 0) return false;
        i64 v = 0;
        for (size_t i = 0; i < digits; ++i) v = v * 10 + (name[*at + i] - '0');
        if (*at > 0 && name[*at - 1] == '-') {
            --*at;
            v = -v;
        }
        // Tested after the sign is applied, so -2147483648 passes and 2147483648 does not.
        if (v < INT32_MIN || v > INT32_MAX) return false;
        *value = static_cast<i32>(v);
        return true;
    };
    // For cg01_pgdx100y-20 this reads 20, then the minus, and stops behind 'y'; the next call
    // reads 100 and stops behind 'x', which leaves "_pgd" to check. Each at == 0 test keeps
    // name[at - 1] inside the name.
    size_t at = end;
    i32 vx = 0, vy = 0;
    if (!number(&at, &vy) || at == 0 || (name[at - 1] != 'y' && name[at - 1] != 'Y')) return false;
    --at;
    if (!number(&at, &vx) || at == 0 || (name[at - 1] != 'x' && name[at - 1] != 'X')) return false;
    --at;
    // Setting bit 0x20 folds upper case to lower, so "_PGD" matches too.
    if (at < 4 || name[at - 4] != '_' || (name[at - 3] | 0x20) != 'p' || (name[at - 2] | 0x20) != 'g' ||
        (name[at - 1] | 0x20) != 'd')
        return false;
    *x = vx;
    *y = vy;
    return true;
}

// The name a single PGD or BGM gets below an output folder: the input's, with the position a
// PGD's output name carries (offset_from_name) cut off and the extension replaced.
char* single_name(const char* input, bool bgm) {
    const char* base = pack_name_of(input);
    // Room for the new extension.
    HeapBlock<char> name(text_join(base, "...."));
    if (!name) return nullptr;
    char* text = name.get();
    // Ends the text at its old length but keeps the four spare characters, enough for ".pgd" or
    // ".bgm" even when the input has no extension.
    text[text_length(base)] = '\0';
    i32 x = 0, y = 0;
    if (!bgm && offset_from_name(text, &x, &y)) {
        // The name ends with "_pgd", X and Y before its extension: the last '_' followed by
        // "pgd" (any case) is where they begin.
        const i32 dot = sjis_find_last(text, '.');
        // Starts four characters before the dot so that i + 3 stays in front of it. In
        // cg01_pgdx100y-20.png the dot is at 16, the search runs down from 12 and matches at 4,
        // leaving "cg01" and finally "cg01.pgd".
        for (i32 i = (dot >= 0 ? dot : static_cast<i32>(text_length(text))) - 4; i >= 0; --i) {
            if (text[i] == '_' && (text[i + 1] | 0x20) == 'p' && (text[i + 2] | 0x20) == 'g' &&
                (text[i + 3] | 0x20) == 'd') {
                text[i] = '\0';
                break;
            }
        }
    }
    replace_extension(text, bgm ? ".bgm" : ".pgd");
    return name.release();
}

}  // namespace

int pack_single(PackRun* run) {
    const PackRequest& request = run->request();
    const bool bgm = request.form == PackForm::bgm;
    // A separate copy, because the record takes this pointer over at the end.
    HeapBlock<char> input(text_duplicate(request.input));
    HeapBlock<char> output_name(input ? single_name(input.get(), bgm) : nullptr);
    if (!input || !output_name) {
        run->refuse(M::out_of_memory);
        return PACK_EXIT_REFUSED;
    }
    Bytes file;
    if (!pack_read_file(input.get(), &file)) {
        run->refuse_file(input.get(), M::cannot_be_read);
        return PACK_EXIT_REFUSED;
    }
    if (file.size == 0) {
        run->refuse_file(input.get(), M::empty_input);
        return PACK_EXIT_REFUSED;
    }
    Bytes result;
    u32 result_size = 0;
    if (bgm) {
        StreamHolder stream;
        // The cast loses nothing: pack_read_file refuses sizes that do not fit below PACK_LIMIT.
        stream.stream = memory_stream_create(file.data, static_cast<u32>(file.size), 0, STREAM_READ);
        int io_error = 0;
        u32 low = 0, high = 0;
        // The length the probe reports may fall at most 16 bytes short of the file. With 1000
        // bytes, 984 to 1000 pass; 1001 wraps the unsigned difference to a huge value and fails.
        const bool wave = stream.stream && wave_probe(stream.stream, static_cast<u32>(file.size), 0, &low, &high, &io_error) &&
                          file.size - u64_from_pair(low, high) <= 16;
        io_error = 0;
        const bool ogg = !wave && stream.stream && ogg_probe(stream.stream, static_cast<u32>(file.size), 0, &io_error);
        if (!wave && !ogg) {
            run->refuse_file(input.get(), M::not_audio);
            return PACK_EXIT_REFUSED;
        }
        result.data = bgm_write(nullptr, file.data, static_cast<u32>(file.size), &result_size);
    } else {
        u8 header[PGD_HEADER_SIZE];
        i32 offset_x = request.offset_x, offset_y = request.offset_y;
        // An offset in the request wins over the name. When the name has none, the request's
        // values stay, since offset_from_name writes both only on success.
        if (!request.has_offset && offset_from_name(input.get(), &offset_x, &offset_y)) {
            const Number x(offset_x), y(offset_y);
            if (!run->warn(pack_text(M::offset_from_name, {pack_arg_path(input.get()), x.arg(), y.arg()}), input.get()))
                return PACK_EXIT_REFUSED;
        }
        if (request.pgd_method == PgdMethod::c11) {
            BmpFileImageHolder picture;
            PictureProblem why;
            if (!pack_load_picture(file, &picture.image, &why)) {
                run->refuse_file(input.get(), why.refusal(input.get()));
                return PACK_EXIT_REFUSED;
            }
            u32 width = 0, height = 0;
            HeapBlock<u8> pixels;
            pixels.reset(pack_top_down_pixels(picture.image, &width, &height));
            if (!pixels) {
                run->refuse(M::out_of_memory);
                return PACK_EXIT_REFUSED;
            }
            // Has to follow pack_top_down_pixels, which supplies the width and height.
            pgd_header_init(header, offset_x, offset_y, width, height);
            result.data = pgd_write_c11(header, pixels.get(), width, height, 0, &result_size);
        } else {
            Bytes content;
            bool is_tga = false;
            u32 width = 0, height = 0;
            PictureProblem why;
            if (!pack_pgd_content(file, &content, &is_tga, &width, &height, &why)) {
                if (why.has_detail)
                    run->refuse_file(input.get(), why.refusal(input.get()));
                else
                    run->refuse_file(input.get(), M::not_a_pgd_picture);
                return PACK_EXIT_REFUSED;
            }
            pgd_header_init(header, offset_x, offset_y, width, height);
            result.data = request.pgd_method == PgdMethod::c00
                              ? pgd_write_c00(header, content.data, static_cast<u32>(content.size), &result_size)
                              : pgd_write_plain(header, content.data, static_cast<u32>(content.size), &result_size);
        }
    }
    result.size = result_size;
    if (!result.data) {
        run->refuse_file(input.get(), M::too_large);
        return PACK_EXIT_REFUSED;
    }
    PackRecord record = pack_record_empty();
    record.kind = PackSourceKind::bytes;
    record.size = result.size;
    // The block now belongs to the record, and result's destructor is left with null.
    record.bytes = result.release();
    // verify_edit chooses its decoder by this value and compares what it decodes with the file
    // named in edited.
    record.edit = bgm ? PackEdit::bgm : PackEdit::pgd;
    record.edited = input.release();
    run->added = 1;
    // The path is taken from the record because input was emptied by the release above.
    run->show(PackEventKind::added, M::add, nullptr, record.edited);
    // No source stream or folder is passed, as a record of kind bytes carries its whole content.
    const int status =
        run->open_output(output_name.get()) ? run->finish(nullptr, PackFolder{}, record) : run->status();
    // Cleared only after finish has returned, since finish works from this record.
    pack_record_clear(&record);
    return status;
}
