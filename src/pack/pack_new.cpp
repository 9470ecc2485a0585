/*
 * Packs a folder tree into one new archive. pack_new_archive checks the folder, derives the
 * archive's name and opens the output, then FolderPacker::plan turns the folder into a tree of
 * records for run->finish. For one archive, plan lists the files with collect, sorts them, refuses
 * names that meet and fills one record per entry; an X_pac folder makes it call itself for a
 * nested archive. Planning takes sizes and paths and reads no file contents. archive_path_ is
 * shared by the nested calls, so an entry that succeeds cuts it back to the length it found.
 */
#include "pack/pack_forms.h"

#include "formats/pac.h"
#include "base/heap_block.h"
#include "io/text_table.h"

namespace {

using M = PackMessage;

struct FolderEntry {
    char* name;  // entry name (cp932, '\' separators)
    char* path;  // full internal path
    bool is_archive;
};

class FolderPacker {
public:
    FolderPacker(PackRun* run, const FolderReader* reader) : run_(run), reader_(reader) {}

    // The folder's files (recursively) as one archive; folders named X_pac become archives X.pac.
    bool plan(const char* folder, const char* shown, PackRecord* out) {
        // folder must end in '\', because collect joins the search pattern and the file names
        // straight onto it. After the first refusal ok stays false, the remaining steps are passed
        // over and control falls through to the shared clean-up.
        FolderEntry* entries = nullptr;
        u32 count = 0, capacity = 0;
        bool ok = collect(folder, "", &entries, &count, &capacity);
        if (ok && count == 0) ok = run_->refuse_file(shown, M::no_files);
        if (ok && count > PAC_MAX_ENTRIES) ok = run_->refuse_file(shown, M::too_many_entries);
        PackArchive* archive = nullptr;
        if (ok) ok = sort(entries, count);
        if (ok) ok = names_apart(entries, count);
        if (ok) {
            archive = pack_archive_create(count);
            if (!archive) ok = run_->refuse(M::out_of_memory);
        }
        // The total grows as nested archives are reached: two files and an X_pac of three files
        // add 3 here and 3 more in the nested call, matched by six calls of entry_done.
        if (ok) run_->add_entries(count);
        for (u32 i = 0; ok && i < count; ++i) {
            PackRecord& record = archive->records[i];
            const size_t length = text_length(entries[i].name);
            // A name of exactly PAC_NAME_SIZE bytes passes, and the copy below brings no
            // terminator with it.
            if (length > PAC_NAME_SIZE) {
                ok = run_->refuse_file(entries[i].path, M::entry_name_too_long, pack_arg_path(entries[i].name));
                break;
            }
            mem_move(record.name, entries[i].name, length);
            const size_t outer = archive_path_.length();
            archive_path_.append(entries[i].name);
            if (archive_path_.failed()) {
                ok = run_->refuse(M::out_of_memory);
                break;
            }
            if (entries[i].is_archive) {
                archive_path_.append_char('\\');
                ok = run_->go_on() && plan(entries[i].path, entries[i].path, &record);
                if (ok) run_->entry_done();
                // A nested plan that succeeds has replaced the whole record, name included, so the
                // name is put in a second time.
                mem_fill(record.name, 0, PAC_NAME_SIZE);
                mem_move(record.name, entries[i].name, length);
                archive_path_.truncate(outer);
                continue;
            }
            PlatFile* file = nullptr;
            PlatError code = 0;
            const PlatReadOpen opened = run_->go_on() ? reader_->open_file(entries[i].path, &file, &code)
                                                      : PlatReadOpen::failed;
            u64 size = 0;
            const bool sized = opened == PlatReadOpen::opened && plat_file_size(file, &size);
            if (!sized && opened == PlatReadOpen::opened) code = plat_last_error();
            plat_file_close(file);
            if (!sized) {
                if (opened == PlatReadOpen::failed)
                    ok = run_->refuse_file_because(entries[i].path, M::cannot_be_read, code);
                else
                    ok = run_->refuse_file(entries[i].path, M::changed_no_plain_file);
                break;
            }
            if (size > PACK_LIMIT) {
                ok = run_->refuse_file(entries[i].path, M::larger_than_4gib);
                break;
            }
            // An empty file is only warned about here: it still gets its record, with size 0, and
            // counts as added.
            if (size == 0) run_->warn_file(entries[i].path, M::empty_entry_skipped);
            record.kind = PackSourceKind::file;
            record.size = size;
            record.path = entries[i].path;
            // The record holds the path from here on; the null keeps the clean-up loop from
            // freeing it as well.
            entries[i].path = nullptr;
            ++run_->added;
            run_->show(PackEventKind::added, M::add_from, archive_path_.text(), record.path);
            run_->entry_done();
            archive_path_.truncate(outer);
        }
        for (u32 i = 0; i < count; ++i) {
            heap_free(entries[i].name);
            heap_free(entries[i].path);
        }
        heap_free(entries);
        if (!ok) {
            pack_archive_destroy(archive);
            return false;
        }
        *out = pack_record_empty();
        return run_->take_archive(archive, shown, M::archive_exceeds_4gib, out);
    }

private:
    // Entry names ordered by their bytes; a name that is the start of another comes first.
    static int compare_names(const char* a, const char* b) {
        const size_t la = text_length(a), lb = text_length(b);
        const int c = mem_compare(a, b, la < lb ? la : lb);
        if (c != 0) return c;
        return la < lb ? -1 : (la > lb ? 1 : 0);
    }
    // A merge sort, so that a folder of tens of thousands of files takes no longer to order
    // than to list; entries of the same name stay in the order they were found.
    bool sort(FolderEntry* entries, u32 count) {
        if (count < 2) return true;
        HeapBlock<FolderEntry> buffer(static_cast<size_t>(count));
        if (!buffer) return run_->refuse(M::out_of_memory);
        FolderEntry* from = entries;
        FolderEntry* to = buffer.get();
        // Each pass merges neighbouring runs of width entries from one array into the other, then
        // the two swap roles. Five entries take three passes, with widths 1, 2 and 4. The 64-bit
        // indexes keep start + 2 * width from wrapping at a large count.
        for (u64 width = 1; width < count; width *= 2) {
            for (u64 start = 0; start < count; start += 2 * width) {
                const u64 middle = start + width < count ? start + width : count;
                const u64 end = start + 2 * width < count ? start + 2 * width : count;
                u64 a = start, b = middle, k = start;
                // The right-hand entry is taken only when it is strictly smaller; on a tie the
                // left one goes first, which keeps the sort stable.
                while (a < middle && b < end)
                    to[k++] = compare_names(from[b].name, from[a].name) < 0 ? from[b++] : from[a++];
                while (a < middle) to[k++] = from[a++];
                while (b < end) to[k++] = from[b++];
            }
            FolderEntry* sorted = to;
            to = from;
            from = sorted;
        }
        // After an odd number of passes the sorted entries lie in buffer, which is gone on return,
        // so they are moved back.
        if (from != entries) mem_move(entries, from, sizeof(FolderEntry) * count);
        return true;
    }

    // Names that differ only in letter case name one file on Windows, where the game runs, and
    // a folder X_pac is packed as the entry X.pac: two files of the folder that would become
    // entries of one name are refused.
    bool names_apart(const FolderEntry* entries, u32 count) {
        // plan calls this once per archive, so the same name may occur in two different nested
        // archives. As the entries are sorted by now, the one refused is the later in byte order.
        TextTable names(true);
        for (u32 i = 0; i < count; ++i) {
            if (names.contains(entries[i].name)) {
                return run_->refuse_file(entries[i].path, M::names_meet, pack_arg_path(entries[i].name));
            }
            if (!names.put(entries[i].name)) return run_->refuse(M::out_of_memory);
        }
        return true;
    }

    // The match is exact in case and needs something before the suffix: "voice_pac" is an archive
    // folder, while "_pac" and "voice_PAC" are ordinary ones.
    static bool is_archive_folder(const char* name) {
        const size_t n = text_length(name);
        return n > 4 && mem_compare(name + n - 4, "_pac", 4) == 0;
    }

    // Takes over name and path whatever the outcome and frees them on failure. A null in either
    // counts as out of memory, so callers may pass an allocation's result unchecked.
    bool add(FolderEntry** entries, u32* count, u32* capacity, char* name, char* path, bool is_archive) {
        if (!name || !path) {
            heap_free(name);
            heap_free(path);
            return run_->refuse(M::out_of_memory);
        }
        if (!heap_grow(entries, capacity, u64{*count} + 1, heap_doubled_count(*capacity, u64{*count} + 1, 256))) {
            heap_free(name);
            heap_free(path);
            return run_->refuse(M::out_of_memory);
        }
        (*entries)[(*count)++] = FolderEntry{name, path, is_archive};
        return true;
    }

    // Every file below folder with its name after prefix; archive folders as one entry each.
    bool collect(const char* folder, const char* prefix, FolderEntry** entries, u32* count, u32* capacity) {
        HeapBlock<char> pattern(text_join(folder, "*"));
        if (!pattern) return run_->refuse(M::out_of_memory);
        PlatFindData data;
        PlatFind* find = plat_find_first(pattern.get(), &data);
        // No match is no error: the folder adds nothing, and plan refuses only if the whole list
        // stays empty.
        if (!find) {
            const PlatFindStatus status = plat_find_status();
            return status == PlatFindStatus::no_match ? true : run_->refuse_file(folder, M::cannot_be_read);
        }
        bool ok = true;
        do {
            if (data.unusable) {
                ok = run_->refuse_file(folder, M::no_cp932_name, pack_arg_plain(data.native_name));
                break;
            }
            const char* n = data.name;
            if ((n[0] == '.' && n[1] == '\0') || (n[0] == '.' && n[1] == '.' && n[2] == '\0')) continue;
            HeapBlock<char> path(text_join(folder, n));
            HeapBlock<char> entry(text_join(prefix, n));
            if (!path || !entry) {
                ok = run_->refuse(M::out_of_memory);
                break;
            }
            // Tested before is_directory, so a linked folder is never entered and cannot lead the
            // recursion round in a circle.
            if (data.is_link || data.not_a_file) {
                ok = run_->warn_left_out(path.get(), data);
            } else if (!data.is_directory) {
                ok = add(entries, count, capacity, entry.release(), path.release(), false);
            } else if (is_archive_folder(n)) {
                // X_pac -> X.pac, its files inside the nested archive.
                char* archive_name = text_duplicate(entry.get());
                // Only the '_' changes, so the length stays: "sub\voice_pac" becomes
                // "sub\voice.pac". Its files are not listed here; plan collects them when it
                // reaches the entry.
                if (archive_name) archive_name[text_length(archive_name) - 4] = '.';
                ok = add(entries, count, capacity, archive_name, text_join(path.get(), "\\"), true);
            } else {
                HeapBlock<char> sub_folder(text_join(path.get(), "\\"));
                HeapBlock<char> sub_prefix(text_join(entry.get(), "\\"));
                ok = sub_folder && sub_prefix ? collect(sub_folder.get(), sub_prefix.get(), entries, count, capacity)
                                              : run_->refuse(M::out_of_memory);
            }
        } while (ok && plat_find_next(find, &data));
        // The loop also ends when the listing breaks off; without this test a partly read folder
        // would be packed as if complete. The status call takes no handle, so it comes before the
        // find is closed.
        if (ok && plat_find_status() == PlatFindStatus::failed)
            ok = run_->refuse_file(folder, M::cannot_be_read);
        plat_find_close(find);
        return ok;
    }

    PackRun* run_;
    const FolderReader* reader_;
    TextBuffer archive_path_;  // the entry's path through the nested archives
};

// The name a new archive gets below an output folder: the folder's own, X_pac as X.pac.
char* new_archive_name(const char* folder) {
    // "voice" and "voice_pac" both give "voice.pac", while a bare "_pac" becomes "_pac.pac". The
    // result is a heap block for the caller to free, or null when out of memory.
    const char* name = pack_name_of(folder);
    const size_t n = text_length(name);
    if (n > 4 && mem_compare(name + n - 4, "_pac", 4) == 0) {
        char* out = text_duplicate(name);
        if (out) out[n - 4] = '.';
        return out;
    }
    return text_join(name, ".pac");
}

}  // namespace

// The output is opened before planning, so a refused output costs no walk through the folder. The
// reader and the record must last until finish returns, since it is given the reader's folder and
// the record tree.
int pack_new_archive(PackRun* run) {
    const char* folder = run->request().folder;
    const int folder_status = run->check_folder(folder);
    if (folder_status != PACK_EXIT_OK) return folder_status;
    HeapBlock<char> folder_slash(text_join(folder, "\\"));
    HeapBlock<char> name(new_archive_name(folder));
    if (!folder_slash || !name) {
        run->refuse(M::out_of_memory);
        return PACK_EXIT_REFUSED;
    }
    FolderReader reader;
    PlatError code = 0;
    if (!reader.open(folder_slash.get(), &code)) {
        run->refuse_file_because(folder, M::cannot_be_read, code);
        return run->status();
    }
    FolderPacker packer(run, &reader);
    PackRecord record = pack_record_empty();
    int status = run->status();
    if (run->open_output(name.get()) && packer.plan(folder_slash.get(), folder, &record))
        status = run->finish(nullptr, reader.folder(), record);
    pack_record_clear(&record);
    return status;
}
