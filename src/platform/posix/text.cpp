// Code page 932 <-> Unicode for the POSIX backend. The mapping is glibc's iconv "CP932"
// (not "SHIFT_JIS", which maps 0x5C to the yen sign and would turn every separator into
// one). It is read once into two tables, so conversions need no iconv handle afterwards
// (iconv handles are not thread-safe) and cost a table look-up per character.
#include <iconv.h>

#include <mutex>

#include "base/heap.h"
#include "base/text.h"
#include "platform/common/boundary.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// cp932 code (a single byte b as b, a pair as lead << 8 | trail) -> BMP code point; 0 when
// the code has no character.
u16 g_to_unicode[0x10000];
// BMP code point -> the cp932 code that iconv gives for it, kept only when that code
// decodes to the same code point again (one-way mappings such as U+00A5 -> 0x5C are left
// out); 0 when there is none.
u16 g_from_unicode[0x10000];
std::once_flag g_tables_once;

// Converts in bytes with cd; the single UTF-32LE code point or cp932 code that results,
// or false.
bool iconv_one(iconv_t cd, const u8* in, size_t in_length, u8* out, size_t out_size,
               size_t* out_length) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in_ptr = reinterpret_cast<char*>(const_cast<u8*>(in));
    char* out_ptr = reinterpret_cast<char*>(out);
    size_t in_left = in_length;
    size_t out_left = out_size;
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) return false;
    if (in_left != 0) return false;
    *out_length = out_size - out_left;
    return true;
}

u32 read_utf32le(const u8* b) {
    return static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 | static_cast<u32>(b[2]) << 16 |
           static_cast<u32>(b[3]) << 24;
}

void record_decoding(iconv_t decoder, u32 code, const u8* bytes, size_t length) {
    u8 out[8];
    size_t out_length = 0;
    if (!iconv_one(decoder, bytes, length, out, sizeof out, &out_length) || out_length != 4) return;
    const u32 cp = read_utf32le(out);
    if (cp >= 0x80 && cp < 0x10000) g_to_unicode[code] = static_cast<u16>(cp);
}

void build_tables() {
    iconv_t decoder = iconv_open("UTF-32LE", "CP932");
    iconv_t encoder = iconv_open("CP932", "UTF-32LE");
    if (decoder == reinterpret_cast<iconv_t>(-1) || encoder == reinterpret_cast<iconv_t>(-1)) {
        // Without the converter every non-ASCII character is escaped or unusable.
        if (decoder != reinterpret_cast<iconv_t>(-1)) iconv_close(decoder);
        if (encoder != reinterpret_cast<iconv_t>(-1)) iconv_close(encoder);
        return;
    }
    for (u32 b = 0x80; b <= 0xFF; ++b) {
        if (sjis_is_lead(static_cast<u8>(b))) {
            for (u32 t = 0x40; t <= 0xFC; ++t) {
                if (!sjis_is_trail(static_cast<u8>(t))) continue;
                const u8 pair[2] = {static_cast<u8>(b), static_cast<u8>(t)};
                record_decoding(decoder, b << 8 | t, pair, 2);
            }
        } else {
            const u8 single = static_cast<u8>(b);
            record_decoding(decoder, b, &single, 1);
        }
    }
    for (u32 code = 0x80; code < 0x10000; ++code) {
        const u32 cp = g_to_unicode[code];
        if (cp == 0 || g_from_unicode[cp] != 0) continue;
        const u8 in[4] = {static_cast<u8>(cp), static_cast<u8>(cp >> 8), 0, 0};
        u8 out[4];
        size_t out_length = 0;
        if (!iconv_one(encoder, in, 4, out, sizeof out, &out_length)) continue;
        u32 back = 0;
        if (out_length == 1) back = out[0];
        else if (out_length == 2) back = static_cast<u32>(out[0]) << 8 | out[1];
        if (back != 0 && g_to_unicode[back] == cp) g_from_unicode[cp] = static_cast<u16>(back);
    }
    iconv_close(decoder);
    iconv_close(encoder);
}

void ensure_tables() { std::call_once(g_tables_once, build_tables); }

bool decode_cp932(const u8* bytes, u32 length, u32* code_point) {
    ensure_tables();
    const u32 code = length == 2 ? static_cast<u32>(bytes[0]) << 8 | bytes[1] : bytes[0];
    if (g_to_unicode[code] == 0) return false;
    *code_point = g_to_unicode[code];
    return true;
}

bool encode_cp932(u32 code_point, u8* bytes, u32* length) {
    ensure_tables();
    if (code_point >= 0x10000 || g_from_unicode[code_point] == 0) return false;
    const u32 code = g_from_unicode[code_point];
    if (code < 0x100) {
        bytes[0] = static_cast<u8>(code);
        *length = 1;
    } else {
        bytes[0] = static_cast<u8>(code >> 8);
        bytes[1] = static_cast<u8>(code);
        *length = 2;
    }
    return true;
}

}  // namespace

PlatEncodeCp932 posix_cp932_encoder() { return encode_cp932; }

bool posix_has_no_native_form(const char* path) {
    const u8 c = static_cast<u8>(path[0]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && path[1] == ':') return true;
    return path[0] == '\\' && path[1] == '\\';
}

char* plat_utf8_to_cp932(const char* utf8) { return plat_utf8_to_cp932_with(utf8, encode_cp932); }

char* plat_cp932_to_utf8(const char* cp932) {
    return plat_cp932_to_utf8_with(cp932, false, decode_cp932);
}

char* plat_path_for_display(const char* internal_path) {
    return plat_cp932_to_utf8_with(internal_path, true, decode_cp932);
}

char* plat_path_to_native(const char* internal_path) {
    if (!internal_path || posix_has_no_native_form(internal_path)) return nullptr;
    return plat_cp932_to_utf8_with(internal_path, true, decode_cp932);
}

char* plat_path_from_native(const char* native_path) {
    if (!native_path) return nullptr;
    // A '\' in a native name would become a separator inside the system.
    for (const char* p = native_path; *p != '\0'; ++p)
        if (*p == '\\') return nullptr;
    char* text = plat_utf8_to_cp932_with(native_path, encode_cp932);
    if (text) slashes_to_backslashes(text);
    return text;
}
