#include "pack/pack_forms.h"

#include <tuple>

#include "content/content_kind.h"
#include "content/ogg_probe.h"
#include "content/wave_probe.h"
#include "formats/bgm.h"
#include "formats/bgm_write.h"
#include "formats/container.h"
#include "formats/container_walk.h"
#include "formats/pac.h"
#include "formats/pgd.h"
#include "formats/pgd_write.h"
#include "image/bmp_reencode.h"
#include "image/dib.h"
#include "base/byte_order.h"
#include "io/file_stream.h"
#include "base/heap_block.h"
#include "io/memory_stream.h"
#include "io/text_table.h"
#include "pack/pack_picture.h"
#include "paths/entry_output_name.h"
#include "paths/path_manager.h"

namespace {

using M = PackMessage;

constexpr u32 BGM_HEADER = BGM_WRITE_HEADER_SIZE;

// The rebuild is a visitor of the one walk over containers (formats/container_walk.h): the walk
// offers the original and each archive's entries to the container formats in the table's order
// of trial, and the visitor plans each entry where the conversion would have written it. A PAC
// entry reaches it as a nested archive (enter/leave), a BGM or PGD (enter, its one entry not
// walked) or plain content (plain, without the walk's damage check: the plan only compares).
// The PAC decoder hands out entries on its own stream, the original, so every start the walk
// gives is an offset into the original.
class Rebuilder : public ContainerVisitor {
public:
    Rebuilder(PackRun* run, Stream* source, const char* folder, const FolderReader* reader,
              ErrorRecord* err)
        : run_(run), source_(source), folder_(folder), reader_(reader), err_(err) {}
    ~Rebuilder() override {
        while (open_ > 0) pop_frame();
        path_manager_destroy(&paths_);
    }

    bool init() { return path_manager_init(&paths_) != 0; }

    // The original (size bytes, named name) as a record: a PAC archive, or with
    // request.lone_pgd_bgm also a lone PGD or BGM, which is planned as the one entry it is.
    bool plan_top(u64 size, const char* name, PackRecord* out) {
        *out = pack_record_empty();
        out->kind = PackSourceKind::original;
        out->size = size;
        top_ = out;
        const bool lone_allowed = run_->request().lone_pgd_bgm;
        if (!stream_seek64(source_, 0, STREAM_SEEK_BEGIN)) return read_failed(name);
        ContainerWalker walker(this, err_);
        walker.offer(lone_allowed ? ContainerTrial::every : ContainerTrial::nesting, name, source_,
                     size, nullptr, 1);
        if (taken_) return ok_;
        if (error_is_set(err_)) return read_failed(name);
        if (stream_seek64(source_, 0, STREAM_SEEK_BEGIN) &&
            pac_describe_damage(source_, u64_low(size), u64_high(size), err_))
            return refuse_damaged(name);
        return run_->refuse_file(name, lone_allowed ? M::not_a_game_file : M::not_a_pac_top);
    }
    // Whether the original is a lone PGD or BGM.
    bool lone() const { return lone_; }
    // A lone PGD or BGM: the folder (where its conversion wrote its one file, among others)
    // must hold that file.
    bool check_lone_file(const char* original_name, const char* shown_folder) {
        if (matched_ > 0) return true;
        return run_->refuse(pack_text(M::no_file_for_lone, {pack_arg_path(shown_folder), pack_arg_path(original_name)}),
                            shown_folder);
    }

    // Says which files of the folder no entry led to: they are not in the new archive. prefix:
    // the folder's path below the top folder ("" at the top, else ending with '\\'). A folder
    // that cannot be searched is a refusal: a file left out would go unmentioned.
    bool warn_unmatched(const char* folder, const char* prefix) {
        HeapBlock<char> pattern(text_join(folder, "*"));
        if (!pattern) return run_->refuse(M::out_of_memory);
        PlatFindData data;
        PlatFind* find = plat_find_first(pattern.get(), &data);
        if (!find) {
            return plat_find_status() == PlatFindStatus::failed ? run_->refuse_file(folder, M::cannot_be_read)
                                                                : true;
        }
        bool ok = true;
        do {
            const char* n = data.name;
            if (data.unusable || (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))) continue;
            HeapBlock<char> relative(text_join(prefix, n));
            HeapBlock<char> path(text_join(folder, n));
            if (!relative || !path) {
                ok = run_->refuse(M::out_of_memory);
            } else if (data.is_link || data.not_a_file) {
                ok = run_->warn_left_out(path.get(), data);
            } else if (data.is_directory) {
                HeapBlock<char> sub_folder(text_join(path.get(), "\\"));
                HeapBlock<char> sub_prefix(text_join(relative.get(), "\\"));
                ok = sub_folder && sub_prefix ? warn_unmatched(sub_folder.get(), sub_prefix.get())
                                              : run_->refuse(M::out_of_memory);
            } else if (!is_claimed(relative.get())) {
                run_->warn_file(path.get(), M::unmatched_file);
                ok = !run_->refused();
            }
        } while (ok && plat_find_next(find, &data));
        if (ok && plat_find_status() == PlatFindStatus::failed)
            ok = run_->refuse_file(folder, M::cannot_be_read);
        plat_find_close(find);
        return ok;
    }

    // Whether any file of the folder belongs to an entry; when none does, the folder is not
    // the one converting the original wrote, and a refusal names the one it would have.
    bool check_folder_matches(const char* original_name, const char* shown_folder) {
        if (matched_ > 0) return true;
        HeapBlock<char> folder(pack_converted_folder_name(original_name));
        if (!folder) return run_->refuse(M::out_of_memory);
        return run_->refuse(pack_text(M::no_file_belongs, {pack_arg_path(shown_folder), pack_arg_path(original_name),
                                                           pack_arg_path(folder.get())}),
                            shown_folder);
    }

private:
    bool read_failed(const char* name) { return run_->refuse_file(name, M::file_cannot_read_original); }
    // The decoder's description of the damage, in the record.
    bool refuse_damaged(const char* name) {
        Message damage;
        error_get(err_, &damage);
        return run_->refuse_file(name, M::damaged, pack_arg_core(&damage));
    }

    // ---- the walk ----

    // A PAC archive while its entries are planned: the original bytes when nothing in it
    // changed, else a rebuilt archive, whose replaced entries are placed in the output as they
    // are made.
    struct Frame {
        const WalkContainer* container = nullptr;
        PackArchive* archive = nullptr;
        PacRawRecord* raw = nullptr;  // the records as they stand, empty ones included (heap)
        u32 raw_count = 0;
        PackRecord* out = nullptr;        // where the archive's record goes
        u8 out_name[PAC_NAME_SIZE] = {};  // a nested archive's own record name, kept
        bool nested = false;              // a PAC's entry: out_name and archive_path_ are put back
        size_t path_length = 0;           // archive_path_ outside it
        bool dir_pushed = false;          // its output folder was pushed
        u64 start = 0;                    // in the original
        u64 entry_at = 0;                 // where the next entry goes in the output when rebuilt
        bool changed = false;
        u32 next_raw = 0;              // the record after the current entry's
        PackRecord* record = nullptr;  // the current entry's
        bool planned = false;          // whether the current entry was planned
    };

    bool enter(const WalkContainer& c) override {
        if (!ok_) return false;
        taken_ = true;
        if (c.format == &PAC_CONTAINER) return ok_ = enter_archive(c);
        if (c.format != &BGM_CONTAINER && c.format != &PGD_CONTAINER) return false;
        // A BGM or PGD is planned as the one entry it is: a PAC's entry, or the lone original.
        PackRecord* record = top_;
        if (open_ > 0) {
            Frame& frame = frames_[open_ - 1];
            record = frame.record;
            frame.planned = true;
        } else {
            lone_ = true;
            *record = pack_record_empty();
            at_ = 0;
            run_->add_entries(1);
        }
        record->kind = PackSourceKind::original;
        record->offset = c.start;
        record->size = c.size;
        ok_ = c.format == &BGM_CONTAINER
                  ? plan_bgm(c.name, c.start, c.size, record)
                  : plan_pgd(static_cast<PgdDecoder*>(c.decoder), c.start, record);
        if (ok_ && open_ == 0) run_->entry_done();
        return false;
    }

    bool leave(const WalkContainer& c, bool) override {
        if (open_ == 0 || frames_[open_ - 1].container != &c) return ok_;
        Frame& frame = frames_[open_ - 1];
        PackArchive* archive = frame.archive;
        frame.archive = nullptr;
        PackRecord* out = frame.out;
        if (archive && ok_ && frame.changed)
            ok_ = run_->take_archive(archive, c.name, M::rebuilt_exceeds_4gib, out);
        else
            pack_archive_destroy(archive);
        pop_frame();
        if (open_ > 0) {
            Frame& outer = frames_[open_ - 1];
            outer.planned = true;
            at_ = outer.entry_at;
        }
        return ok_;
    }

    WalkStep before_entry(const WalkContainer&, u32) override {
        if (!ok_ || !(ok_ = run_->go_on())) return WalkStep::stop;
        Frame& frame = frames_[open_ - 1];
        while (frame.next_raw < frame.raw_count && frame.raw[frame.next_raw].size == 0)
            ++frame.next_raw;
        // The decoder's entries are the records that are not empty, in their order.
        if (frame.next_raw >= frame.raw_count) {
            ok_ = read_failed(frame.container->name);
            return WalkStep::stop;
        }
        const PacRawRecord& raw = frame.raw[frame.next_raw];
        frame.record = &frame.archive->records[frame.next_raw++];
        frame.record->kind = PackSourceKind::original;
        frame.record->offset = frame.start + raw.offset;
        frame.record->size = raw.size;
        frame.planned = false;
        at_ = frame.entry_at;
        return WalkStep::next;
    }

    void name_missing(WalkEntry&) override { ok_ = run_->refuse(M::out_of_memory); }
    bool named(WalkEntry&) override { return ok_; }
    bool nesting_begin(WalkEntry&) override { return ok_; }
    bool nesting_end(WalkEntry&) override { return ok_; }

    bool plain(WalkEntry& entry, WalkDamageCheck&) override {
        if (!ok_) return false;
        Frame& frame = frames_[open_ - 1];
        frame.planned = true;
        ok_ = plan_plain(entry.name, frame.record->offset, frame.record->size, frame.record);
        return false;
    }

    WalkStep after_entry(WalkEntry& entry, bool) override {
        if (!ok_) return WalkStep::stop;
        Frame& frame = frames_[open_ - 1];
        // The walk ended the entry before any plan: its data could not be read.
        if (!frame.planned) {
            ok_ = read_failed(entry.name ? entry.name : frame.container->name);
            return WalkStep::stop;
        }
        run_->entry_done();
        if (frame.record->kind != PackSourceKind::original) frame.changed = true;
        frame.entry_at += frame.record->size;
        return WalkStep::next;
    }

    // A PAC archive the walk took: at the top (the original) or a PAC's entry, which then goes
    // one output folder and one name of the entry's path deeper. False after the refusal.
    bool enter_archive(const WalkContainer& c) {
        if (open_ >= FRAME_LIMIT) return run_->refuse(M::out_of_memory);
        Frame& frame = frames_[open_++];
        frame = Frame{};
        frame.container = &c;
        frame.start = c.start;
        if (open_ == 1) {
            frame.out = top_;
        } else {
            Frame& outer = frames_[open_ - 2];
            frame.out = outer.record;
            frame.entry_at = at_;
            mem_move(frame.out_name, frame.out->name, PAC_NAME_SIZE);
            frame.nested = true;
            frame.path_length = archive_path_.length();
            if (!path_manager_push_extra_dir(&paths_, c.name))
                return run_->refuse(M::out_of_memory);
            frame.dir_pushed = true;
            archive_path_.append(c.name);
            archive_path_.append_char('\\');
            if (archive_path_.failed()) return run_->refuse(M::out_of_memory);
        }
        const u64 at = frame.entry_at;
        *frame.out = pack_record_empty();
        frame.out->kind = PackSourceKind::original;
        frame.out->offset = c.start;
        frame.out->size = c.size;

        auto* decoder = static_cast<PacDecoder*>(c.decoder);
        u8 header[PAC_HEADER_SIZE];
        frame.raw_count = pac_raw_count(decoder);
        frame.raw = static_cast<PacRawRecord*>(heap_alloc(sizeof(PacRawRecord) * frame.raw_count));
        if (!frame.raw) return run_->refuse(M::out_of_memory);
        if (!pac_read_raw(decoder, header, frame.raw)) return read_failed(c.name);
        frame.archive = pack_archive_create(frame.raw_count);
        if (!frame.archive) return run_->refuse(M::out_of_memory);
        mem_move(frame.archive->header, header, PAC_HEADER_SIZE);
        for (u32 i = 0; i < frame.raw_count; ++i)
            mem_move(frame.archive->records[i].name, frame.raw[i].name, PAC_NAME_SIZE);
        run_->add_entries(c.entry_count);
        frame.entry_at = at + PAC_HEADER_SIZE + u64{PAC_RECORD_SIZE} * frame.raw_count;
        return true;
    }

    // Ends the innermost frame: its archive freed when still held, a nested one's record name
    // put back, its output folder and path taken back.
    void pop_frame() {
        Frame& frame = frames_[--open_];
        pack_archive_destroy(frame.archive);
        frame.archive = nullptr;
        heap_free(frame.raw);
        frame.raw = nullptr;
        if (frame.nested) {
            mem_move(frame.out->name, frame.out_name, PAC_NAME_SIZE);
            archive_path_.truncate(frame.path_length);
        }
        if (frame.dir_pushed) path_manager_pop_extra_dir(&paths_);
    }

    // ---- finding the converted file ----

    bool is_claimed(const char* name) const { return claimed_.contains(name); }
    // Takes name (a heap text). False when out of memory: name is then still the caller's.
    bool claim(char* name) {
        if (!claimed_.put(name)) return false;
        heap_free(name);
        return true;
    }

    // The files the conversion wrote for an entry named name: a bitmap as .bmp or .png, other
    // content under the extension it asks for. Entries whose names meet take the next number
    // of leading underscores, as output naming gives them; every name tried is claimed, so
    // the second entry of a name finds the second file. Fills found[0..count) with full paths.
    bool locate(const char* name, bool bitmap, const char* extension, char** found, u32* count) {
        *count = 0;
        const char* extensions[2] = {bitmap ? content_extension(ContentKind::bitmap, true) : extension,
                                     bitmap ? content_extension(ContentKind::bitmap, false) : nullptr};
        const u32 variants = bitmap ? 2 : 1;
        for (u32 underscores = 0; underscores < NAME_ATTEMPTS; ++underscores) {
            char* names[2] = {nullptr, nullptr};
            bool all_claimed = true;
            for (u32 v = 0; v < variants; ++v) {
                names[v] = entry_output_name(path_manager_extra_dir(&paths_), name, underscores, extensions[v]);
                if (!names[v]) {
                    heap_free(names[0]);
                    return run_->refuse(M::out_of_memory);
                }
                if (!is_claimed(names[v])) all_claimed = false;
            }
            if (all_claimed) {
                heap_free(names[0]);
                heap_free(names[1]);
                continue;
            }
            for (u32 v = 0; v < variants; ++v) {
                char* full = text_join(folder_, names[v]);
                if (!full || !claim(names[v])) {
                    heap_free(full);
                    for (u32 k = v; k < variants; ++k) heap_free(names[k]);
                    return run_->refuse(M::out_of_memory);
                }
                // A link or a special file at the name is not read (the search of the folder
                // names it): the entry stays as it is.
                PlatFile* file = nullptr;
                PlatError code = 0;
                const PlatReadOpen opened = reader_->open_file(full, &file, &code);
                plat_file_close(file);
                if (opened == PlatReadOpen::failed) {
                    run_->refuse_file_because(full, M::cannot_be_read, code);
                    heap_free(full);
                    for (u32 k = v + 1; k < variants; ++k) heap_free(names[k]);
                    return false;
                }
                if (opened == PlatReadOpen::opened) {
                    found[(*count)++] = full;
                    ++matched_;
                } else
                    heap_free(full);
            }
            return true;
        }
        return true;
    }

    // Which of the found files to take: the first whose content differs from the entry's
    // (compare returns 1 for the same, 0 for different, -1 after a refusal).
    template <typename Compare>
    int choose(char** found, u32 count, Compare compare, Bytes* chosen, HeapBlock<char>* chosen_path) {
        int result = 1;
        for (u32 i = 0; i < count && result == 1; ++i) {
            Bytes file;
            PlatError code = 0;
            const PlatReadOpen read = reader_->read(found[i], &file, &code);
            if (read != PlatReadOpen::opened) {
                if (read == PlatReadOpen::failed)
                    run_->refuse_file_because(found[i], M::cannot_be_read, code);
                else
                    run_->refuse_file(found[i], M::changed_no_plain_file);
                result = -1;
                break;
            }
            const int same = compare(found[i], file);
            if (same == 0) {
                chosen->data = file.release();
                chosen->size = file.size;
                chosen_path->reset(text_duplicate(found[i]));
                if (!*chosen_path) {
                    run_->refuse(M::out_of_memory);
                    return -1;
                }
            }
            result = same;
        }
        return result;
    }

    // ---- the kinds of entry ----

    // Plain content at [start, start + size) of stream: a bitmap is compared by its pixels and
    // re-encoded like the original, anything else by its bytes. *bytes gets the replacement
    // (null when the entry stays as it is).
    bool plan_content(const char* name, Stream* stream, u64 start, u64 size, const char* shown, Bytes* bytes,
                      HeapBlock<char>* file_shown, bool* size_changed) {
        bytes->data = nullptr;
        *size_changed = false;
        if (!stream_seek64(stream, start, STREAM_SEEK_BEGIN)) return read_failed(shown);
        ContentKind kind = ContentKind::data;
        if (!content_classify(stream, size, &kind, err_)) return read_failed(shown);
        const bool bitmap = kind == ContentKind::bitmap;
        const char* extension = content_extension(kind, false);
        char* found[2] = {nullptr, nullptr};
        // Also frees what locate found before it failed.
        struct FoundHolder {
            char** paths;
            ~FoundHolder() {
                heap_free(paths[0]);
                heap_free(paths[1]);
            }
        } holder{found};
        u32 count = 0;
        if (!locate(name, bitmap, extension, found, &count)) return false;
        file_found_ = count > 0;
        if (count == 0) return true;

        int same = 1;
        if (bitmap) {
            BmpFileImageHolder original_file;
            if (!pack_load_original(stream, size, &original_file.image)) return read_failed(shown);
            same = choose(found, count,
                          [&](const char* path, const Bytes& file) {
                              PictureProblem why;
                              const int compared = pack_same_picture(original_file.image, file, &why);
                              if (compared < 0) run_->refuse_file(path, why.refusal(path));
                              return compared;
                          },
                          bytes, file_shown);
            if (same != 0) {
                heap_free(bytes->data);
                bytes->data = nullptr;
                return same == 1;
            }
            // Only a picture that changed is decoded whole, to be encoded again.
            BmpFileImageHolder picture;
            PictureProblem why;
            if (!pack_load_picture(*bytes, &picture.image, &why))
                return run_->refuse_file(file_shown->get(), why.refusal(file_shown->get()));
            if (count == 2 && !other_is_same(found, *file_shown, picture.image, original_file.image)) return false;
            u32 ow = 0, oh = 0, nw = 0, nh = 0;
            dib_dimensions(original_file.image.data + BMP_FILE_HEADER_SIZE, &ow, &oh);
            dib_dimensions(picture.image.data + BMP_FILE_HEADER_SIZE, &nw, &nh);
            if (ow != nw || oh != nh) {
                *size_changed = true;
                TextBuffer edited, original;
                for (auto [text, w, h] : {std::tuple{&edited, nw, nh}, std::tuple{&original, ow, oh}}) {
                    text->append_u64(w);
                    text->append(" x ");
                    text->append_u64(h);
                }
                if (edited.failed() || original.failed()) return run_->refuse(M::out_of_memory);
                run_->warn_file(file_shown->get(), M::picture_size_differs, pack_arg_plain(edited.text()),
                                pack_arg_plain(original.text()));
            }
            BmpFileImageHolder encoded;
            bool kept_depth = true;
            if (!bmp_reencode_like(&encoded.image, bmp_file_dib(original_file.image.data), picture.image, &kept_depth))
                return run_->refuse_file(file_shown->get(), M::cannot_encode_bmp);
            if (!kept_depth)
                run_->warn_file(file_shown->get(), M::depth_not_kept);
            heap_free(bytes->data);
            bytes->size = encoded.image.length;
            bytes->data = encoded.image.data;
            encoded.image = BmpFileImage{};
            return true;
        }
        // Bytes are compared as they are, a piece of the original at a time, and only when the
        // sizes agree.
        constexpr u32 PIECE = 0x80000;
        HeapBlock<u8> piece;
        same = choose(found, count,
                      [&](const char*, const Bytes& file) {
                          if (file.size != size) return 0;
                          if (!piece && !piece.allocate(PIECE)) {
                              run_->refuse(M::out_of_memory);
                              return -1;
                          }
                          if (!stream_seek64(stream, start, STREAM_SEEK_BEGIN)) {
                              read_failed(shown);
                              return -1;
                          }
                          for (u64 done = 0; done < size;) {
                              const u32 n = size - done < PIECE ? static_cast<u32>(size - done) : PIECE;
                              if (!stream_read_exact(stream, piece.get(), n)) {
                                  read_failed(shown);
                                  return -1;
                              }
                              if (mem_compare(file.data + done, piece.get(), n) != 0) return 0;
                              done += n;
                          }
                          return 1;
                      },
                      bytes, file_shown);
        if (same == 0 && bytes->size == 0) {
            heap_free(bytes->data);
            bytes->data = nullptr;
            return run_->refuse_file(file_shown->get(), M::empty_file_entry);
        }
        return same >= 0;
    }

    // A bitmap entry has two files (.png and .bmp), and chosen differs from the original: the
    // other one must not hold an edit of its own, unless it shows the same pixels. False after
    // the refusal.
    bool other_is_same(char* const* found, const HeapBlock<char>& chosen, const BmpFileImage& edited,
                       const BmpFileImage& original) {
        // A first file that showed the original's pixels was looked at already.
        const size_t length = text_length(chosen.get());
        if (text_length(found[0]) != length || mem_compare(found[0], chosen.get(), length) != 0) return true;
        const char* other = found[1];
        Bytes file;
        PlatError code = 0;
        const PlatReadOpen read = reader_->read(other, &file, &code);
        if (read != PlatReadOpen::opened)
            return read == PlatReadOpen::failed
                       ? run_->refuse_file_because(other, M::cannot_be_read, code)
                       : run_->refuse_file(other, M::changed_no_plain_file);
        PictureProblem why;
        int same = pack_same_picture(original, file, &why);
        if (same == 0) same = pack_same_picture(edited, file, &why);
        if (same < 0) return run_->refuse_file(other, why.refusal(other));
        if (same == 1) return true;
        return run_->refuse_file(chosen.get(), M::both_differ, pack_arg_path(other));
    }

    // The entry as planned: kept (its file is the same, or there is none), or replaced by
    // bytes, which go to their place in the output at once. One line says which.
    bool take(PackRecord* record, Bytes* bytes, const char* name, const char* file, PackEdit edit = PackEdit::content) {
        TextBuffer path;
        path.append(archive_path_.text());
        path.append(name);
        if (path.failed()) return run_->refuse(M::out_of_memory);
        if (!bytes->data) {
            ++run_->kept;
            if (file_found_)
                run_->show(PackEventKind::same, M::same, path.text(), nullptr);
            else
                run_->show(PackEventKind::kept, M::keep_no_file, path.text(), nullptr);
            return true;
        }
        if (bytes->size > PACK_LIMIT) return run_->refuse_file(file, M::larger_than_4gib);
        record->edited = text_duplicate(file);
        if (!record->edited) return run_->refuse(M::out_of_memory);
        record->edit = edit;
        if (!run_->place(at_, bytes->data, bytes->size)) return false;
        record->kind = PackSourceKind::placed;
        record->offset = at_;
        record->checksum = pack_checksum(PACK_CHECKSUM_START, bytes->data, bytes->size);
        record->size = bytes->size;
        ++run_->replaced;
        run_->show(PackEventKind::replaced, M::replace, path.text(), file);
        return true;
    }

    bool plan_plain(const char* name, u64 start, u64 size, PackRecord* record) {
        Bytes bytes;
        HeapBlock<char> file;
        bool size_changed = false;
        if (!plan_content(name, source_, start, size, name, &bytes, &file, &size_changed)) return false;
        return take(record, &bytes, name, file.get());
    }

    bool plan_bgm(const char* name, u64 start, u64 size, PackRecord* record) {
        Bytes audio;
        HeapBlock<char> file;
        bool size_changed = false;
        if (!plan_content(name, source_, start + BGM_HEADER, size - BGM_HEADER, name, &audio, &file, &size_changed))
            return false;
        if (!audio.data) return take(record, &audio, name, file.get());
        if (!is_audio(audio)) return run_->refuse_file(file.get(), M::not_audio);
        u8 header[BGM_HEADER];
        if (!stream_seek64(source_, start, STREAM_SEEK_BEGIN) || !stream_read_exact(source_, header, BGM_HEADER))
            return read_failed(name);
        Bytes wrapped;
        u32 wrapped_size = 0;
        wrapped.data = bgm_write(header, audio.data, static_cast<u32>(audio.size), &wrapped_size);
        wrapped.size = wrapped_size;
        if (!wrapped.data) return run_->refuse_file(file.get(), M::too_large_bgm);
        return take(record, &wrapped, name, file.get(), PackEdit::bgm);
    }

    bool plan_pgd(PgdDecoder* pgd, u64 start, PackRecord* record) {
        HeapBlock<char> name(pgd->ops.get_entry_name(pgd, 0));
        HeapBlock<char> container(pgd->ops.get_entry_name(pgd, U32_ALL));
        if (!name || !container) return run_->refuse(M::out_of_memory);
        const u8* header = pgd_stored_header(pgd);
        u32 content_size = 0;
        const u8* content = pgd_image(pgd, &content_size);
        StreamHolder stream;
        stream.stream = memory_stream_create(const_cast<u8*>(content), content_size, 0, STREAM_READ);
        if (!stream.stream) return run_->refuse(M::out_of_memory);
        Bytes bytes;
        HeapBlock<char> file;
        bool size_changed = false;
        if (!plan_content(name.get(), stream.stream, 0, content_size, container.get(), &bytes, &file, &size_changed))
            return false;
        if (!bytes.data) return take(record, &bytes, container.get(), file.get());

        // The form the original used: the plain form holds the image file itself at offset 28.
        HeapBlock<u8> raw(content_size);
        if (!raw) return run_->refuse(M::out_of_memory);
        const bool raw_read = stream_seek64(source_, start + PGD_HEADER_SIZE, STREAM_SEEK_BEGIN) &&
                              stream_read_exact(source_, raw.get(), content_size);
        const bool plain = raw_read && mem_compare(raw.get(), content, content_size) == 0;
        const bool c11 = !plain && mem_compare(raw.get() + PGD_PACK_TAG, PGD_TAG_C11, PGD_TAG_SIZE) == 0;

        u8 fields[PGD_HEADER_SIZE];
        mem_move(fields, header, PGD_HEADER_SIZE);
        BmpFileImageHolder picture;
        u32 width = 0, height = 0;
        const bool is_bitmap = pack_load_picture(bytes, &picture.image);
        if (is_bitmap) {
            dib_dimensions(picture.image.data + BMP_FILE_HEADER_SIZE, &width, &height);
            if (size_changed) {
                store_u32le(fields + PGD_WIDTH, width);
                store_u32le(fields + PGD_HEIGHT, height);
            }
        }
        Bytes written;
        u32 written_size = 0;
        if (c11) {
            if (!is_bitmap) return run_->refuse_file(file.get(), M::not_a_picture);
            HeapBlock<u8> pixels;
            pixels.reset(pack_top_down_pixels(picture.image, &width, &height));
            if (!pixels) return run_->refuse(M::out_of_memory);
            const u32 unpacked_field = size_changed ? 0 : load_u32le(raw.get() + PGD_PACK_UNPACKED_SIZE);
            written.data = pgd_write_c11(fields, pixels.get(), width, height, unpacked_field, &written_size);
        } else if (plain) {
            written.data = pgd_write_plain(fields, bytes.data, static_cast<u32>(bytes.size), &written_size);
        } else {
            written.data = pgd_write_c00(fields, bytes.data, static_cast<u32>(bytes.size), &written_size);
        }
        written.size = written_size;
        if (!written.data) return run_->refuse_file(file.get(), M::too_large_pgd);
        return take(record, &written, container.get(), file.get(), PackEdit::pgd);
    }

    static bool is_audio(const Bytes& audio) {
        StreamHolder stream;
        stream.stream = memory_stream_create(audio.data, static_cast<u32>(audio.size), 0, STREAM_READ);
        if (!stream.stream) return false;
        int io_error = 0;
        u32 low = 0, high = 0;
        const u32 size = static_cast<u32>(audio.size);
        if (wave_probe(stream.stream, size, 0, &low, &high, &io_error) && !io_error &&
            size - u64_from_pair(low, high) <= 16)
            return true;
        io_error = 0;
        return ogg_probe(stream.stream, size, 0, &io_error) && !io_error;
    }

    PackRun* run_;
    Stream* source_;
    const char* folder_;  // ends with '\'
    const FolderReader* reader_;
    ErrorRecord* err_;
    PathManager paths_{};
    TextTable claimed_;  // the names of the folder already matched to an entry
    u64 at_ = 0;              // where the entry being planned goes in the output
    bool file_found_ = false;  // whether the entry being planned has a file in the folder
    TextBuffer archive_path_;  // the nested archives' names down to the entry's, each with '\'
    u32 matched_ = 0;          // files of the folder that belong to an entry
    bool lone_ = false;        // the original is a lone PGD or BGM
    // The walk's state: the PAC archives open around the entry being planned, innermost last
    // (an archive nests no deeper than the walk opens archives).
    static constexpr u32 FRAME_LIMIT = CONTAINER_MAX_DEPTH;
    Frame frames_[FRAME_LIMIT];
    u32 open_ = 0;
    PackRecord* top_ = nullptr;  // the original's record
    bool taken_ = false;         // a format took the original
    bool ok_ = true;             // false after a refusal: the walk ends
};

}  // namespace

int pack_rebuild(PackRun* run) {
    const char* original = run->request().original;
    const char* folder = run->request().folder;
    HeapBlock<char> folder_slash(text_join(folder, "\\"));
    ErrorHolder errors;
    if (!folder_slash || !errors.err) {
        run->refuse(M::out_of_memory);
        return PACK_EXIT_REFUSED;
    }
    const int folder_status = run->check_folder(folder);
    if (folder_status != PACK_EXIT_OK) return folder_status;
    StreamHolder source;
    source.stream = file_stream_create();
    if (!source.stream || !source.stream->open(source.stream, original, STREAM_READ, STREAM_OPEN_EXISTING)) {
        run->refuse_file(original, M::cannot_open_original);
        return PACK_EXIT_REFUSED;
    }
    u64 size = 0;
    if (!stream_size64(source.stream, &size)) {
        run->refuse(M::cannot_read_original);
        return PACK_EXIT_REFUSED;
    }
    FolderReader reader;
    PlatError code = 0;
    if (!reader.open(folder_slash.get(), &code)) {
        run->refuse_file_because(folder, M::cannot_be_read, code);
        return run->status();
    }
    const char* shown = pack_name_of(original);
    if (!run->open_output(shown)) return run->status();
    Rebuilder rebuilder(run, source.stream, folder_slash.get(), &reader, errors.err);
    if (!rebuilder.init()) {
        run->refuse(M::out_of_memory);
        return PACK_EXIT_REFUSED;
    }
    PackRecord record = pack_record_empty();
    const bool planned = rebuilder.plan_top(size, shown, &record);
    int status = run->status();
    // Beside a lone file's own the folder holds whatever else was converted there: only an
    // archive's folder is its own, to be searched for files that belong to no entry.
    const bool checked = rebuilder.lone() ? rebuilder.check_lone_file(shown, folder)
                                          : rebuilder.check_folder_matches(shown, folder) &&
                                                rebuilder.warn_unmatched(folder_slash.get(), "");
    if (planned && !run->refused() && checked) status = run->finish(source.stream, reader.folder(), record);
    pack_record_clear(&record);
    return status;
}
