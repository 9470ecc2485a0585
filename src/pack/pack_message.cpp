/*
 * Turns a message id with its arguments into a line of text in the chosen language. The English
 * template of an id is also the key for its translation, with the English itself as fallback. A
 * walk cuts the template at each %s and hands the fixed words, the arguments and an optional
 * system error code, in order, to a PackTextParts receiver. The receiver defined here gathers them
 * in a text buffer, and for an argument that is itself a message it starts the walk again on the
 * same buffer.
 */
#include "pack/pack_message.h"

#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "io/text_buffer.h"
#include "platform/platform.h"

// The catalog's build step collects these texts (cmake/po_catalog.cmake): each needs its
// Japanese in po/ja.po.
#define PACK_EN(text) text

// Each %s takes the argument at the same position in the PackText, so the callers' argument order
// must follow the template. The returned text is also the key for the translation: rewording a
// line here makes its old entry in po/ja.po unreachable until that is changed too.
const char* pack_message_english(PackMessage id) {
    using M = PackMessage;
    switch (id) {
        // The words of the entry lines are padded to eight columns ("same" plus four spaces,
        // "replace" plus one), so that the entry names line up under each other.
        case M::same: return PACK_EN("same    %s");
        case M::keep_no_file: return PACK_EN("keep    %s (no file: the original's entry is kept)");
        case M::replace: return PACK_EN("replace %s <- %s");
        case M::add_from: return PACK_EN("add     %s <- %s");
        case M::add: return PACK_EN("add     %s");
        // Five slots, in the order bytes, path, kept, replaced, added; the next template has the
        // same order, so one argument list can serve both.
        case M::wrote: return PACK_EN("wrote %s bytes to '%s': %s kept, %s replaced, %s added");
        case M::would_write: return PACK_EN("would write %s bytes to '%s': %s kept, %s replaced, %s added");
        case M::offset_from_name: return PACK_EN("%s: offset %s,%s taken from the name (--offset gives another)");
        case M::left_out_link: return PACK_EN("%s: a link; it is not followed and not packed");
        case M::left_out_special:
            return PACK_EN("%s: not a plain file (a FIFO, socket or device); it is not packed");
        case M::unmatched_file: return PACK_EN("%s: matches no entry of the archive; it is not packed");
        case M::picture_size_differs: return PACK_EN("%s: the picture is %s pixels, the original %s");
        case M::depth_not_kept:
            return PACK_EN("%s: the pixels do not fit the original's bit depth; written as 32-bit");
        case M::empty_entry_skipped: return PACK_EN("%s: empty: the game's reader skips empty entries");
        case M::incomplete_request:
            return PACK_EN("the pack was asked without the files its form needs or without exactly one output");
        case M::out_of_memory: return PACK_EN("out of memory");
        case M::file_out_of_memory: return PACK_EN("%s: out of memory");
        case M::interrupted: return PACK_EN("interrupted; nothing was written to '%s'");
        // Has no slot, for a place where no output path can be named; arguments passed with it
        // would simply not be shown.
        case M::interrupted_plain: return PACK_EN("interrupted");
        case M::folder_not_a_folder: return PACK_EN("not a folder: %s");
        case M::cannot_create_folder: return PACK_EN("cannot create the folder %s");
        case M::not_a_folder: return PACK_EN("%s: not a folder");
        case M::cannot_be_read: return PACK_EN("%s: cannot be read");
        case M::cannot_open_original: return PACK_EN("%s: cannot open the original");
        case M::cannot_read_original: return PACK_EN("cannot read the original");
        case M::file_cannot_read_original: return PACK_EN("%s: cannot read the original");
        case M::changed_no_plain_file: return PACK_EN("%s: changed while packing: no longer a plain file");
        // Apart from the colon, all the wording comes from the arguments; the second can be a core
        // or a nested message, which is rendered in the same language.
        case M::damaged: return PACK_EN("%s: %s");
        case M::not_a_pac_top:
            return PACK_EN("%s: not a PAC archive (a lone PGD or BGM is written with --pgd or --bgm and --new)");
        case M::not_a_pac: return PACK_EN("%s: not a PAC archive");
        case M::not_a_game_file: return PACK_EN("%s: neither a PAC archive nor a PGD or BGM file");
        case M::no_file_for_lone: return PACK_EN("%s: holds no file converted from %s; nothing is packed");
        case M::output_exists: return PACK_EN("%s: the output exists; it is never overwritten: choose another -o");
        case M::no_free_name:
            return PACK_EN("%s: the name and its candidates with 1 to 9 leading underscores are all taken; nothing is written");
        case M::cannot_open_output_folder: return PACK_EN("cannot open the output folder: %s");
        case M::cannot_create_output: return PACK_EN("cannot create the output: %s");
        case M::cannot_write_output: return PACK_EN("cannot write the output: %s");
        case M::cannot_write_output_plain: return PACK_EN("cannot write the output");
        case M::cannot_open_file: return PACK_EN("cannot open: %s");
        case M::cannot_read_file: return PACK_EN("cannot read: %s");
        case M::file_changed: return PACK_EN("the file changed while packing: %s");
        case M::no_file_belongs:
            // The adjacent literals join into one string before the lookup, so the translation key
            // is the whole sentence and not its single pieces. The slots are the folder, the
            // original and the expected folder name.
            return PACK_EN("%s: no file in this folder belongs to an entry of %s (converting it writes a folder "
                           "named '%s'); nothing is packed");
        case M::both_differ:
            return PACK_EN("%s and %s both differ from the original entry; keep the edit in one of them and "
                           "restore or remove the other");
        case M::not_a_picture: return PACK_EN("%s: cannot be read as a BMP or PNG image");
        case M::not_a_pgd_picture: return PACK_EN("%s: cannot be read as a BMP, PNG or TGA image");
        // The second slot takes the cause, which can be one of the messages further down, passed
        // as a nested argument.
        case M::bad_png: return PACK_EN("%s: cannot be read as a PNG image: %s");
        case M::bad_bmp: return PACK_EN("%s: cannot be read as a BMP image: %s");
        case M::cannot_encode_bmp: return PACK_EN("%s: cannot be encoded as a BMP (out of memory or too large)");
        case M::empty_file_entry: return PACK_EN("%s: is empty; an archive entry cannot be");
        case M::empty_input: return PACK_EN("%s: is empty");
        case M::not_audio: return PACK_EN("%s: is neither Ogg nor RIFF-WAVE audio");
        case M::larger_than_4gib: return PACK_EN("%s: larger than 4 GiB");
        case M::too_large: return PACK_EN("%s: too large (or out of memory)");
        case M::too_large_bgm: return PACK_EN("%s: too large for a BGM (or out of memory)");
        case M::too_large_pgd: return PACK_EN("%s: too large for a PGD (or out of memory)");
        case M::rebuilt_exceeds_4gib: return PACK_EN("%s: the rebuilt archive would exceed 4 GiB");
        case M::archive_exceeds_4gib: return PACK_EN("%s: the archive would exceed 4 GiB");
        case M::no_files: return PACK_EN("%s: holds no files; an archive needs at least one entry");
        case M::too_many_entries: return PACK_EN("%s: more than 65535 entries; a PAC index cannot count them");
        case M::entry_name_too_long:
            return PACK_EN("%s: the entry name is longer than the 32 bytes a PAC record holds: '%s'");
        case M::no_cp932_name: return PACK_EN("%s: the name has no code page 932 form: %s");
        case M::names_meet:
            return PACK_EN("%s: another file of the folder would also become the entry '%s' "
                           "(names that differ only in letter case, or a folder X_pac beside "
                           "a file X.pac); rename one of them");
        case M::verify_out_of_memory: return PACK_EN("%s: out of memory while reading it back");
        case M::verify_cannot_read: return PACK_EN("%s: cannot read the written file back to check it");
        case M::verify_differs:
            return PACK_EN("%s: the written file does not read back as planned; nothing is written");
        case M::verify_entry_differs: return PACK_EN("%s: entry %s does not read back as planned; nothing is written");
        // From here on the templates name no file and begin in lower case, so they read as the
        // tail of another message: bmp_signature nested in bad_bmp gives "a.bmp: cannot be read as
        // a BMP image: it does not begin with the signature BM".
        case M::png_claims_too_much: return PACK_EN("it claims %s x %s pixels, more than its %s bytes can hold");
        case M::bmp_truncated: return PACK_EN("the file has %s bytes; its headers need %s");
        case M::bmp_signature: return PACK_EN("it does not begin with the signature BM");
        case M::bmp_header_size: return PACK_EN("the header size (biSize) is %s; 40, 52, 56, 108 and 124 are read");
        case M::bmp_width: return PACK_EN("the width (biWidth) is %s");
        case M::bmp_height: return PACK_EN("the height (biHeight) is %s");
        case M::bmp_planes: return PACK_EN("the plane count (biPlanes) is %s; it must be 1");
        case M::bmp_bit_count: return PACK_EN("the bit count (biBitCount) is %s");
        case M::bmp_compression:
            return PACK_EN("the compression (biCompression) is %s, which is not read at this bit count");
        case M::bmp_mask: return PACK_EN("the colour mask %s is not one run of bits");
        case M::bmp_pixel_data: return PACK_EN("the pixel rows need %s bytes; the file holds %s after the pixel offset");
        case M::bmp_run_length: return PACK_EN("it claims %s pixels; its run-length data can hold at most %s");
        case M::bmp_run_length_data: return PACK_EN("the run-length data is damaged");
        case M::bmp_too_large: return PACK_EN("the picture would take %s bytes, above the %s a bitmap can hold");
    }
    // Reached only by an id without a case. The empty template has no slots, so the walk shows
    // nothing for it but a reason code, if one is set.
    return "";
}

// A template without a translation is shown in English, so a missing catalog entry costs the
// language of the line but not the line.
const char* pack_message_format(MessageLanguage language, PackMessage id) {
    const char* english = pack_message_english(id);
    const char* translated = message_lookup(language, english);
    return translated ? translated : english;
}

// Arguments keep the order of the list, which is the order of the slots in the template. Core and
// nested messages are reached through pointers later, in the walk, so they must still exist when
// the text is shown.
PackText pack_text(PackMessage id, std::initializer_list<PackArg> args, u32 reason) {
    PackText text;
    text.id = id;
    text.reason = reason;
    for (const PackArg& arg : args) {
        // Arguments beyond PACK_MAX_ARGS are dropped without an error, and their slots then come
        // out empty; a template with more slots needs the limit raised.
        if (text.count == PACK_MAX_ARGS) break;
        text.args[text.count++] = arg;
    }
    return text;
}

// Sends the pieces in reading order. For "%s: not a folder" with one path: the slot at 0 has no
// words before it, so the argument goes out first, start becomes 2, and the end of the template
// sends the remaining 14 characters. Arguments are matched by position alone, so a translation
// must keep the slots in the order of the English.
void pack_text_walk(MessageLanguage language, const PackText& text, PackTextParts* parts) {
    const char* format = pack_message_format(language, text.id);
    u32 next = 0;
    size_t start = 0, i = 0;
    // '%' is never a trail byte: the search need not step over double-byte characters.
    for (; format[i] != '\0'; ++i) {
        // Looking one character ahead stays inside the string, because the character after a '%'
        // is at worst the terminator. A '%' without an 's' counts as ordinary words, and there is
        // no escape: "%%" would show both signs.
        if (format[i] != '%' || format[i + 1] != 's') continue;
        // The words are a stretch of the template and not terminated, so the receiver must go by
        // the length. Nothing is sent for an empty stretch, as between two adjoining slots.
        if (i > start) parts->words(format + start, i - start);
        if (next < text.count) parts->argument(text.args[next]);
        // Counted even when no argument was left, so a slot too many vanishes from the line and
        // the words around it are still shown.
        ++next;
        start = i + 2;
        // Steps over the 's'; the loop's own increment then lands on the first character after the
        // slot, which is start.
        ++i;
    }
    if (i > start) parts->words(format + start, i - start);
    // Zero means no system error. The reason comes after the whole template, so a nested message
    // with a reason shows it at its slot, before the rest of the outer line.
    if (text.reason) parts->reason(text.reason);
}

namespace {

// The cp932 text of a message, for a front end that shows the system's own texts as they are.
class Cp932Parts final : public PackTextParts {
public:
    // Borrows the buffer, which must outlive this object; it is the caller that checks it for
    // failure and takes the text.
    Cp932Parts(MessageLanguage language, TextBuffer* out) : language_(language), out_(out) {}
    void words(const char* cp932, size_t n) override { out_->append(cp932, n); }
    void argument(const PackArg& arg) override {
        switch (arg.kind) {
            // A path and a plain text look the same here; the two kinds remain apart for receivers
            // that treat them differently. A null text adds nothing.
            case PackArgKind::path:
            case PackArgKind::plain:
                if (arg.text) out_->append(arg.text);
                break;
            case PackArgKind::quoted:
                // The apostrophes are written even for a null text, which then shows as ''.
                out_->append_char('\'');
                if (arg.text) out_->append(arg.text);
                out_->append_char('\'');
                break;
            case PackArgKind::core:
                // A core message has its own renderer, which delivers its pieces through
                // append_piece into the same buffer, so they land at the place of the slot.
                if (arg.core) message_render(language_, *arg.core, append_piece, out_);
                break;
            case PackArgKind::message:
                // Passing this same receiver puts the nested line in the middle of the outer one.
                // Each walk counts its slots in its own local variable, so the outer one goes on
                // with its next argument afterwards.
                if (arg.nested) pack_text_walk(language_, *arg.nested, this);
                break;
        }
    }
    void reason(u32 code) override {
        HeapBlock<char> text(plat_error_text(code));
        // When the system has no text for the code, the return comes before the ": " is added, so
        // the line does not end in a bare colon.
        if (!text) return;
        out_->append(": ");
        out_->append(text.get());
    }

private:
    // Static, because message_render takes a plain function and a user pointer; that pointer is
    // the buffer. The kind of the piece is ignored, as plain text has no use for it.
    static void append_piece(void* user, MessagePiece, const char* cp932, size_t n) {
        static_cast<TextBuffer*>(user)->append(cp932, n);
    }
    MessageLanguage language_;
    TextBuffer* out_;
};

}  // namespace

// Returns a heap text that the caller must free. Failures while appending are not checked at each
// step; the buffer remembers them and is asked once, after the walk.
char* pack_text_render(MessageLanguage language, const PackText& text) {
    TextBuffer out;
    Cp932Parts parts(language, &out);
    pack_text_walk(language, text, &parts);
    // A line that is empty without a failure is returned as an allocated empty text instead of
    // through release(), so that the caller can tell it from a failed one.
    if (!out.failed() && out.length() == 0) return text_duplicate("");
    return out.release();
}
