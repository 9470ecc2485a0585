#include "image/tga.h"

#include "base/byte_order.h"
#include "base/heap.h"
#include "base/heap_block.h"
#include "io/probe_frame.h"

namespace {

// TgaHeader, 18 bytes at the start.
inline constexpr u32 TGA_HEADER_SIZE = 18;
inline constexpr u32 TGA_ID_LENGTH = 0;
inline constexpr u32 TGA_COLOUR_MAP_TYPE = 1;
inline constexpr u32 TGA_IMAGE_TYPE = 2;
inline constexpr u32 TGA_MAP_FIRST_INDEX = 3;  // u16
inline constexpr u32 TGA_MAP_LENGTH = 5;       // u16
inline constexpr u32 TGA_MAP_ENTRY_SIZE = 7;
inline constexpr u32 TGA_WIDTH = 12;   // u16
inline constexpr u32 TGA_HEIGHT = 14;  // u16
inline constexpr u32 TGA_PIXEL_DEPTH = 16;
inline constexpr u32 TGA_DESCRIPTOR = 17;
inline constexpr u8 TGA_DESCRIPTOR_ALPHA_BITS = 0x0F;
inline constexpr u8 TGA_DESCRIPTOR_INTERLEAVE = 0xC0;

// TgaFooter, the last 26 bytes of the range.
inline constexpr u32 TGA_FOOTER_SIZE = 26;
inline constexpr u32 TGA_FOOTER_EXTENSION_OFFSET = 0;  // u32
inline constexpr u32 TGA_FOOTER_DEVELOPER_OFFSET = 4;  // u32
inline constexpr u32 TGA_FOOTER_SIGNATURE = 8;
inline constexpr u32 TGA_SIGNATURE_SIZE = 18;
inline constexpr u8 TGA_SIGNATURE[TGA_SIGNATURE_SIZE] = {'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O',
                                                         'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
inline constexpr u32 TGA_MIN_FOOTER_FORM = TGA_HEADER_SIZE + TGA_FOOTER_SIZE;  // 44

// TgaExtensionArea, 495 bytes.
inline constexpr u32 TGA_EXTENSION_SIZE = 495;
inline constexpr u32 TGA_EXT_SIZE_FIELD = 0;  // u16, must be 495
// Last byte of the author name, the four comment lines, the job name and the software ID:
// each text field must end with a zero byte.
inline constexpr u32 TGA_EXT_TEXT_ENDS[] = {42, 123, 204, 285, 366, 419, 466};
inline constexpr u32 TGA_EXT_COLOUR_CORRECTION = 482;  // u32
inline constexpr u32 TGA_EXT_POSTAGE_STAMP = 486;      // u32
inline constexpr u32 TGA_EXT_SCAN_LINE = 490;          // u32
inline constexpr u32 TGA_EXT_ATTRIBUTES_TYPE = 494;
inline constexpr u8 TGA_MAX_ATTRIBUTES_TYPE = 4;
inline constexpr u32 TGA_COLOUR_CORRECTION_SIZE = 2048;

// Developer directory: u16 count, then 10-byte entries (u16 tag, u32 offset, u32 size).
inline constexpr u32 TGA_DEVELOPER_COUNT_SIZE = 2;
inline constexpr u32 TGA_DEVELOPER_ENTRY_SIZE = 10;
inline constexpr u32 TGA_DEVELOPER_ENTRY_OFFSET = 2;
inline constexpr u32 TGA_DEVELOPER_ENTRY_DATA_SIZE = 6;

inline constexpr u32 TGA_STAMP_DIMENSIONS_SIZE = 2;
inline constexpr u32 TGA_SCAN_LINE_ENTRY_SIZE = 4;

// Run-length packet header.
inline constexpr u8 TGA_PACKET_RUN = 0x80;
inline constexpr u8 TGA_PACKET_COUNT = 0x7F;

struct TgaFields {
    u8 id_length = 0;
    u8 colour_map_type = 0;
    u8 image_type = 0;
    u16 map_first_index = 0;
    u16 map_length = 0;
    u8 map_entry_size = 0;
    u16 width = 0;
    u16 height = 0;
    u8 pixel_depth = 0;
    u8 descriptor = 0;

    TgaFields() = default;
    explicit TgaFields(const u8* h)
        : id_length(h[TGA_ID_LENGTH]),
          colour_map_type(h[TGA_COLOUR_MAP_TYPE]),
          image_type(h[TGA_IMAGE_TYPE]),
          map_first_index(load_u16le(h + TGA_MAP_FIRST_INDEX)),
          map_length(load_u16le(h + TGA_MAP_LENGTH)),
          map_entry_size(h[TGA_MAP_ENTRY_SIZE]),
          width(load_u16le(h + TGA_WIDTH)),
          height(load_u16le(h + TGA_HEIGHT)),
          pixel_depth(h[TGA_PIXEL_DEPTH]),
          descriptor(h[TGA_DESCRIPTOR]) {}

    u64 pixel_bytes() const { return (pixel_depth + 7u) / 8; }          // B
    u64 row_bytes() const { return pixel_bytes() * width; }              // R
    u64 pixel_count() const { return static_cast<u64>(width) * height; }  // N
    bool uncompressed() const { return image_type >= 1 && image_type <= 3; }
    bool run_length() const { return image_type >= 9 && image_type <= 11; }
};

// Colour-map bytes; false for a map that is invalid or of an unknown type.
bool colour_map_bytes(const TgaFields& t, u64* bytes) {
    *bytes = 0;
    if (t.colour_map_type == 0) return true;
    if (t.colour_map_type != 1) return false;
    if (t.map_first_index >= t.map_length || t.map_length == 0 || t.map_entry_size < 3 ||
        t.map_entry_size > 32)
        return false;
    *bytes = static_cast<u64>((t.map_entry_size + 7u) / 8) * t.map_length;
    return true;
}

// Checks of the image description against the alpha bits in use.
bool image_description_valid(const TgaFields& t, u32 alpha_bits) {
    if (t.image_type != 0 && (alpha_bits > t.pixel_depth || t.pixel_depth == 0 || t.width == 0 ||
                              t.height == 0 || t.pixel_depth > 32))
        return false;
    switch (t.image_type) {
        case 1:
        case 9:
            return t.colour_map_type == 1;
        case 2:
        case 10:
            return (t.pixel_depth - alpha_bits) / 3 >= 1;  // at least three colour bits
        case 0:
        case 3:
        case 11:
            return true;
        default:
            return false;
    }
}

// Reads bytes at offsets from the TGA's start through a buffer, so walking the packets of
// a large run-length image costs one stream read per buffer, not two calls per packet.
class TgaReader {
public:
    TgaReader(Stream* stream, u64 start) : stream_(stream), start_(start) {}

    // False when the stream fails (the bytes are known to lie within the range).
    bool read(u64 offset, void* dst, u32 n) {
        if (offset >= buffer_offset_ && offset - buffer_offset_ <= buffer_length_ &&
            buffer_length_ - (offset - buffer_offset_) >= n) {
            mem_move(dst, buffer_ + (offset - buffer_offset_), n);
            return true;
        }
        if (!stream_seek64(stream_, start_ + offset, STREAM_SEEK_BEGIN)) return false;
        if (n > sizeof buffer_) return stream_read_exact(stream_, dst, n);
        buffer_length_ = 0;
        const u32 got = stream_->read ? stream_->read(stream_, buffer_, sizeof buffer_) : 0;
        if (got < n || got > sizeof buffer_) return false;
        buffer_offset_ = offset;
        buffer_length_ = got;
        mem_move(dst, buffer_, n);
        return true;
    }

private:
    Stream* stream_;
    u64 start_;
    u64 buffer_offset_ = 0;
    u32 buffer_length_ = 0;
    u8 buffer_[16384];
};

enum class Walk { ok, mismatch, io_error };

// Packet walk of the footer form: cur is where the next packet begins (never beyond F), A
// counts the bytes accounted for (never beyond L).
Walk walk_packets_footer(TgaReader& in, u64 pixels, u64 cur, u64 F, u64 L, u64& A, u64 B) {
    while (pixels > 0) {
        if (F - cur < 1 || L - A < 1) return Walk::mismatch;
        A += 1;
        u8 header = 0;
        if (!in.read(cur, &header, 1)) return Walk::io_error;
        u64 count = (header & TGA_PACKET_COUNT) + 1u;
        if (count > pixels) count = pixels;  // the last packet may claim more than remain
        const u64 data = (header & TGA_PACKET_RUN) ? B : count * B;
        if (F - (cur + 1) < data || L - A < data) return Walk::mismatch;
        cur += 1 + data;
        A += data;
        pixels -= count;
    }
    return Walk::ok;
}

// Packet walk of the plain form: P advances by each packet, checked against L.
Walk walk_packets_plain(TgaReader& in, u64 pixels, u64 L, u64& P, u64 B) {
    while (pixels > 0) {
        if (L - P < 1) return Walk::mismatch;
        u8 header = 0;
        if (!in.read(P, &header, 1)) return Walk::io_error;
        P += 1;
        u64 count = (header & TGA_PACKET_COUNT) + 1u;
        if (count > pixels) count = pixels;
        const u64 data = (header & TGA_PACKET_RUN) ? B : count * B;
        if (L - P < data) return Walk::mismatch;
        P += data;
        pixels -= count;
    }
    return Walk::ok;
}

// The outcome of one recogniser, before the common end.
struct Measure {
    bool accepted = false;
    bool io_error = false;
    u64 size = 0;
};

Measure mismatch() { return {}; }
Measure io_failure() { return {false, true, 0}; }
Measure from_walk(Walk w) { return w == Walk::io_error ? io_failure() : mismatch(); }

// The footer form's bookkeeping. Every structure the footer, the extension area and the
// developer directory point to must lie before the footer, and the structures accounted
// for must together fit in the range: the size of the file is that sum, not the offset of
// the last byte.
class FooterForm {
public:
    FooterForm(TgaReader& in, u64 limit)
        : in_(in), limit_(limit), footer_start_(limit - TGA_FOOTER_SIZE), accounted_(TGA_MIN_FOOTER_FORM) {}

    Measure measure() {
        Walk step = read_footer();
        if (step == Walk::ok && has_extension()) step = measure_extension();
        if (step == Walk::ok && developer_offset_ != 0) step = measure_developer_directory();
        if (step == Walk::ok) step = measure_header_and_map();
        if (step == Walk::ok) step = measure_image_data();
        if (step == Walk::ok && has_extension() && stamp_offset_ != 0) step = measure_postage_stamp();
        if (step != Walk::ok) return from_walk(step);
        if (accounted_ > limit_) return mismatch();
        return {true, false, accounted_};
    }

private:
    bool has_extension() const { return extension_offset_ != 0; }
    // bytes more can be accounted for within the range.
    bool room_for(u64 bytes) const { return limit_ - accounted_ >= bytes; }
    // bytes at offset end before the footer begins.
    bool before_footer(u64 offset, u64 bytes) const {
        return offset <= footer_start_ && footer_start_ - offset >= bytes;
    }
    // Accounts for a structure of bytes at offset; false when it does not fit.
    bool account(u64 offset, u64 bytes) {
        if (!before_footer(offset, bytes) || !room_for(bytes)) return false;
        accounted_ += bytes;
        return true;
    }

    Walk read_footer() {
        u8 footer[TGA_FOOTER_SIZE];
        if (!in_.read(footer_start_, footer, TGA_FOOTER_SIZE)) return Walk::io_error;
        if (mem_compare(footer + TGA_FOOTER_SIGNATURE, TGA_SIGNATURE, TGA_SIGNATURE_SIZE) != 0)
            return Walk::mismatch;
        extension_offset_ = load_u32le(footer + TGA_FOOTER_EXTENSION_OFFSET);
        developer_offset_ = load_u32le(footer + TGA_FOOTER_DEVELOPER_OFFSET);
        return extension_offset_ > footer_start_ ? Walk::mismatch : Walk::ok;
    }

    Walk measure_extension() {
        if (!before_footer(extension_offset_, TGA_EXTENSION_SIZE) || !room_for(TGA_EXTENSION_SIZE))
            return Walk::mismatch;
        u8 ext[TGA_EXTENSION_SIZE];
        if (!in_.read(extension_offset_, ext, TGA_EXTENSION_SIZE)) return Walk::io_error;
        if (load_u16le(ext + TGA_EXT_SIZE_FIELD) != TGA_EXTENSION_SIZE) return Walk::mismatch;
        for (u32 end : TGA_EXT_TEXT_ENDS)
            if (ext[end] != 0) return Walk::mismatch;
        accounted_ += TGA_EXTENSION_SIZE;
        // The colour correction table is accounted for, not read.
        const u64 colour_correction = load_u32le(ext + TGA_EXT_COLOUR_CORRECTION);
        if (colour_correction != 0 && !account(colour_correction, TGA_COLOUR_CORRECTION_SIZE))
            return Walk::mismatch;
        stamp_offset_ = load_u32le(ext + TGA_EXT_POSTAGE_STAMP);
        scan_line_offset_ = load_u32le(ext + TGA_EXT_SCAN_LINE);
        if (stamp_offset_ > footer_start_ || scan_line_offset_ > footer_start_) return Walk::mismatch;
        attributes_type_ = ext[TGA_EXT_ATTRIBUTES_TYPE];
        return attributes_type_ > TGA_MAX_ATTRIBUTES_TYPE ? Walk::mismatch : Walk::ok;
    }

    Walk measure_developer_directory() {
        const u64 directory = developer_offset_;
        if (!before_footer(directory, TGA_DEVELOPER_COUNT_SIZE) || !room_for(TGA_DEVELOPER_COUNT_SIZE))
            return Walk::mismatch;
        u8 count_bytes[TGA_DEVELOPER_COUNT_SIZE];
        if (!in_.read(directory, count_bytes, TGA_DEVELOPER_COUNT_SIZE)) return Walk::io_error;
        const u64 count = load_u16le(count_bytes);
        const u64 entries_start = directory + TGA_DEVELOPER_COUNT_SIZE;
        const u64 entries_bytes = TGA_DEVELOPER_ENTRY_SIZE * count;
        if (!before_footer(entries_start, entries_bytes) ||
            limit_ - (accounted_ + TGA_DEVELOPER_COUNT_SIZE) < entries_bytes)
            return Walk::mismatch;
        accounted_ += TGA_DEVELOPER_COUNT_SIZE + entries_bytes;
        for (u64 i = 0; i < count; ++i) {
            u8 entry[TGA_DEVELOPER_ENTRY_SIZE];
            // A short read here is a mismatch, not a stream failure.
            if (!in_.read(entries_start + TGA_DEVELOPER_ENTRY_SIZE * i, entry, TGA_DEVELOPER_ENTRY_SIZE))
                return Walk::mismatch;
            if (!account(load_u32le(entry + TGA_DEVELOPER_ENTRY_OFFSET),
                         load_u32le(entry + TGA_DEVELOPER_ENTRY_DATA_SIZE)))
                return Walk::mismatch;
        }
        return Walk::ok;
    }

    // The header, the image ID and the colour map; data_start_ is where the pixels begin.
    Walk measure_header_and_map() {
        u8 header[TGA_HEADER_SIZE];
        if (!in_.read(0, header, TGA_HEADER_SIZE)) return Walk::io_error;
        fields_ = TgaFields(header);
        const TgaFields& t = fields_;
        if (TGA_HEADER_SIZE + t.id_length > footer_start_ || !room_for(t.id_length)) return Walk::mismatch;
        accounted_ += t.id_length;
        data_start_ = TGA_HEADER_SIZE + t.id_length;
        if (t.descriptor & TGA_DESCRIPTOR_INTERLEAVE) return Walk::mismatch;

        u64 map_bytes = 0;
        if (!colour_map_bytes(t, &map_bytes) || !before_footer(data_start_, map_bytes)) return Walk::mismatch;
        data_start_ += map_bytes;
        if (!room_for(map_bytes)) return Walk::mismatch;
        accounted_ += map_bytes;

        u32 alpha_bits = t.descriptor & TGA_DESCRIPTOR_ALPHA_BITS;
        if (has_extension() && attributes_type_ == 0) alpha_bits = 0;  // "no alpha data"
        return image_description_valid(t, alpha_bits) ? Walk::ok : Walk::mismatch;
    }

    u64 scan_line_table_bytes() const { return TGA_SCAN_LINE_ENTRY_SIZE * static_cast<u64>(fields_.height); }

    Walk measure_image_data() {
        const TgaFields& t = fields_;
        const u64 pixel_bytes = t.pixel_bytes();
        if (has_extension() && scan_line_offset_ != 0 && (t.uncompressed() || t.run_length()))
            return measure_through_scan_line_table();
        if (t.uncompressed()) {
            const u64 data = pixel_bytes * t.pixel_count();
            if (data > U32_ALL || !account(data_start_, data)) return Walk::mismatch;
        } else if (t.run_length()) {
            if (pixel_bytes * t.pixel_count() > U32_ALL) return Walk::mismatch;
            return walk_packets_footer(in_, t.pixel_count(), data_start_, footer_start_, limit_, accounted_,
                                       pixel_bytes);
        }
        return Walk::ok;
    }

    // Pixels reached through the scan line table: uncompressed rows are accounted for as a
    // block and each row's offset checked; run-length rows are walked from each offset.
    Walk measure_through_scan_line_table() {
        const TgaFields& t = fields_;
        const u64 row_bytes = t.row_bytes();
        const u64 table_bytes = scan_line_table_bytes();
        if (row_bytes * t.height > U32_ALL) return Walk::mismatch;
        if (t.uncompressed() && !account(data_start_, row_bytes * t.height)) return Walk::mismatch;
        if (!account(scan_line_offset_, table_bytes)) return Walk::mismatch;
        if (t.uncompressed()) {
            u64 largest = 0;
            for (u64 row = 0; row < t.height; ++row) {
                u8 entry[TGA_SCAN_LINE_ENTRY_SIZE];
                if (!in_.read(scan_line_offset_ + TGA_SCAN_LINE_ENTRY_SIZE * row, entry, TGA_SCAN_LINE_ENTRY_SIZE))
                    return Walk::io_error;
                const u64 offset = load_u32le(entry);
                if (offset == 0) return Walk::mismatch;
                if (offset > largest) largest = offset;
            }
            return before_footer(largest, row_bytes) ? Walk::ok : Walk::mismatch;
        }
        HeapBlock<u8> table(static_cast<size_t>(table_bytes));
        if (!table || !in_.read(scan_line_offset_, table.get(), static_cast<u32>(table_bytes))) return Walk::io_error;
        for (u64 row = 0; row < t.height; ++row) {
            const u64 offset = load_u32le(table.get() + TGA_SCAN_LINE_ENTRY_SIZE * row);
            if (offset == 0 || offset > footer_start_) return Walk::mismatch;
            const Walk w =
                walk_packets_footer(in_, t.width, offset, footer_start_, limit_, accounted_, t.pixel_bytes());
            if (w != Walk::ok) return w;
        }
        return Walk::ok;
    }

    // The postage stamp: two dimension bytes and that many pixels, after the scan line table.
    Walk measure_postage_stamp() {
        const u64 table_end = scan_line_offset_ + scan_line_table_bytes();
        if (scan_line_offset_ != 0 && (table_end > U32_ALL || table_end > stamp_offset_)) return Walk::mismatch;
        if (!account(stamp_offset_, TGA_STAMP_DIMENSIONS_SIZE)) return Walk::mismatch;
        u8 dims[TGA_STAMP_DIMENSIONS_SIZE];
        if (!in_.read(stamp_offset_, dims, TGA_STAMP_DIMENSIONS_SIZE)) return Walk::io_error;
        const u64 stamp_pixels = fields_.pixel_bytes() * dims[0] * dims[1];
        return account(stamp_offset_ + TGA_STAMP_DIMENSIONS_SIZE, stamp_pixels) ? Walk::ok : Walk::mismatch;
    }

    TgaReader& in_;
    const u64 limit_;         // bytes in the range
    const u64 footer_start_;  // offset of the footer, the last 26 bytes
    u64 accounted_;           // bytes of the structures accounted for so far
    u64 extension_offset_ = 0;
    u64 developer_offset_ = 0;
    u64 stamp_offset_ = 0;
    u64 scan_line_offset_ = 0;
    u8 attributes_type_ = 0;
    TgaFields fields_{};
    u64 data_start_ = 0;  // offset of the first pixel byte
};

// A file with the 26-byte TGA 2.0 footer at the end of the range.
Measure measure_with_footer(TgaReader& in, u64 limit) {
    if (limit < TGA_MIN_FOOTER_FORM) return mismatch();
    return FooterForm(in, limit).measure();
}

// A file made of the 18-byte header and what it describes; the size is where that ends.
Measure measure_plain(TgaReader& in, u64 L) {
    if (L < TGA_HEADER_SIZE) return mismatch();
    u8 header[TGA_HEADER_SIZE];
    if (!in.read(0, header, TGA_HEADER_SIZE)) return io_failure();
    const TgaFields t(header);
    if (t.descriptor & TGA_DESCRIPTOR_INTERLEAVE) return mismatch();
    if (TGA_HEADER_SIZE + t.id_length > L) return mismatch();
    u64 P = TGA_HEADER_SIZE + t.id_length;

    u64 M = 0;
    if (!colour_map_bytes(t, &M) || L - P < M) return mismatch();
    P += M;

    if (!image_description_valid(t, t.descriptor & TGA_DESCRIPTOR_ALPHA_BITS)) return mismatch();
    const u64 B = t.pixel_bytes();
    if (t.uncompressed()) {
        const u64 data = B * t.pixel_count();
        if (data > U32_ALL || L - P < data) return mismatch();
        P += data;
    } else if (t.run_length()) {
        if (B * t.pixel_count() > U32_ALL) return mismatch();
        const Walk w = walk_packets_plain(in, t.pixel_count(), L, P, B);
        if (w != Walk::ok) return from_walk(w);
    }
    if (P > L) return mismatch();
    return {true, false, P};
}

// One recogniser inside the common frame: position and size first, always seek back.
bool run_recogniser(Measure (*measure)(TgaReader&, u64), Stream* stream, u32 limit_low,
                    u32 limit_high, u64* size, int* io_error) {
    return probe_run(stream, limit_low, limit_high, size, io_error,
                     [measure](const ProbeFrame& frame, u64* found, int* io) {
                         TgaReader reader(frame.stream, frame.start);
                         const Measure m = measure(reader, frame.available);
                         if (m.io_error) *io = 1;
                         *found = m.size;
                         return m.accepted && !m.io_error;
                     });
}

}  // namespace

bool tga_probe(Stream* stream, u32 limit_low, u32 limit_high, u32* size_low, u32* size_high,
               int* io_error) {
    int error = 0;
    u64 size = 0;
    bool result = run_recogniser(measure_with_footer, stream, limit_low, limit_high, &size, &error);
    if (!result && !error) result = run_recogniser(measure_plain, stream, limit_low, limit_high, &size, &error);
    if (io_error) *io_error = error;
    u64_to_pair(size, size_low, size_high);
    return result;
}
