/*
 * Lists files in two passes over one linked list of folders, then packs the names into a single
 * buffer. list_directory tidies the arguments and calls enumerate_directory, which checks them
 * again and runs a Listing. The first pass grows the folder list while walking it and reports
 * entries that have to be left out. The second pass runs the patterns in the folders found and
 * hangs the file names on their nodes. Both passes share one search buffer and one open search, so
 * searches cannot be nested. A failure is reported where it occurs and then passed up as a plain
 * false, so the handler hears of it once.
 */
#include "paths/directory_listing.h"

#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "platform/platform.h"

namespace {

// The first search buffer has this size unless the first path needs more; later requests ask for
// the needed size plus SEARCH_BUFFER_STEP.
constexpr u32 SEARCH_BUFFER_START = 261;
constexpr u32 SEARCH_BUFFER_STEP = 256;
constexpr u32 RESULT_STEP = 65536;

constexpr MessageId MSG_BAD_FOLDER_ARGUMENT = MessageId::listing_bad_folder;
constexpr MessageId MSG_FOLDER_TOO_LONG = MessageId::listing_folder_too_long;
constexpr MessageId MSG_NO_MEMORY_FOR_FOLDER = MessageId::listing_folder_memory;

constexpr MessageId MSG_BAD_REQUEST = MessageId::listing_bad_request;
constexpr MessageId MSG_NO_MEMORY_FOR_FOLDER_NODE = MessageId::listing_enum_memory;
constexpr MessageId MSG_NO_MEMORY_FOR_RELATIVE_PATH = MessageId::listing_relative_memory;
constexpr MessageId MSG_NO_MEMORY_FOR_SEARCH_PATH = MessageId::listing_text_memory;
constexpr MessageId MSG_PATH_TOO_LONG = MessageId::listing_path_too_long;
constexpr MessageId MSG_FIND_FIRST_FAILED = MessageId::listing_find_first;
constexpr MessageId MSG_FIND_NEXT_FAILED = MessageId::listing_find_next;
constexpr MessageId MSG_NO_MEMORY_FOR_FILE_NODE = MessageId::listing_list_memory;
constexpr MessageId MSG_NO_MEMORY_FOR_FILE_NAME = MessageId::listing_name_memory;
constexpr MessageId MSG_ROOT_TOO_LONG = MessageId::listing_root_too_long;
constexpr MessageId MSG_NO_MEMORY_FOR_RESULT = MessageId::listing_array_memory;
constexpr MessageId MSG_RESULT_TOO_LONG = MessageId::listing_array_too_long;
constexpr MessageId MSG_NO_MEMORY_FOR_RESULT_GROWTH = MessageId::listing_write_memory;
constexpr MessageId MSG_NO_RESULT_END = MessageId::listing_end_memory;

struct FileNode {
    char* name;
    FileNode* next;
};

struct FolderNode {
    char* relative;  // "" for the listed folder itself, else ending with '\'
    i32 depth;
    FileNode* files_head;
    FileNode* files_tail;
    FolderNode* next;
};

// The tests run left to right and stop at the NUL, so a one-character name is not read past its
// end. Names such as ".x" and "..." are ordinary names here.
bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// In cp932 the second byte of a two-byte character can have the value of '\', so comparing the
// last byte alone would be wrong. The search by characters must find its last separator exactly at
// length - 1.
bool ends_with_separator(const char* text) {
    const size_t length = text_length(text);
    return length > 0 && sjis_find_last(text, '\\') == static_cast<i32>(length - 1);
}

// One run of enumerate_directory. Owns every working record; the destructor frees them.
class Listing {
public:
    explicit Listing(ListingRequest* request) : request_(request) {}
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    // find_ is still set here only when a visitor stopped a search early. result_ is null after
    // take_result, so a finished buffer outlives this object.
    ~Listing() {
        if (find_) plat_find_close(find_);
        heap_free(search_);
        while (folders_) {
            FolderNode* folder = folders_;
            folders_ = folder->next;
            while (folder->files_head) {
                FileNode* file = folder->files_head;
                folder->files_head = file->next;
                heap_free(file->name);
                heap_free(file);
            }
            heap_free(folder->relative);
            heap_free(folder);
        }
        heap_free(result_);
    }

    // The order matters: scan_folders needs the root node, collect_files needs the complete folder
    // list, and assemble needs the names. The root's relative path is "", so its files get no
    // prefix in the result.
    bool run() {
        return add_folder("", 0, "", request_->depth) && scan_folders() && collect_files() &&
               assemble();
    }

    // Clearing result_ hands the ownership over; otherwise the destructor would free the buffer
    // the caller has just received.
    char* take_result() {
        char* result = result_;
        result_ = nullptr;
        return result;
    }

private:
    // Returns false so that a failing step can report and leave in one statement. Callers that
    // receive false must pass it on without calling this again.
    bool fail(MessageId message) {
        request_->on_error(request_->user_data, message);
        return false;
    }

    // Appends a FolderNode whose relative path is parent + name (+ '\' when name is set).
    bool add_folder(const char* parent, size_t parent_length, const char* name, i32 depth) {
        const size_t name_length = text_length(name);
        // Computed in 64 bits so that the limit check sees the true sum. Parent "a\" and name "b"
        // give 2 + 1 + 1 = 4 for "a\b\"; the root, with an empty name, gives 0 and gets no
        // separator.
        const u64 length = u64{parent_length} + name_length + (name_length > 0 ? 1 : 0);
        if (length + 1 > U32_ALL) return fail(MSG_PATH_TOO_LONG);
        auto* node = static_cast<FolderNode*>(heap_alloc(sizeof(FolderNode)));
        if (!node) return fail(MSG_NO_MEMORY_FOR_FOLDER_NODE);
        mem_fill(node, 0, sizeof(FolderNode));
        node->relative = static_cast<char*>(heap_alloc(length + 1));
        if (!node->relative) {
            heap_free(node);
            return fail(MSG_NO_MEMORY_FOR_RELATIVE_PATH);
        }
        mem_move(node->relative, parent, parent_length);
        mem_move(node->relative + parent_length, name, name_length);
        if (name_length > 0) node->relative[length - 1] = '\\';
        node->relative[length] = '\0';
        node->depth = depth;
        // The node is linked only when complete, because the destructor frees whatever the list
        // holds. Adding at the tail is also what lets the loop in scan_folders reach it later.
        if (folders_tail_)
            folders_tail_->next = node;
        else
            folders_ = node;
        folders_tail_ = node;
        return true;
    }

    // Puts folder + relative + pattern[0, pattern_length) into the search buffer.
    bool build_search_path(const FolderNode* node, const char* pattern, size_t pattern_length) {
        const size_t folder_length = text_length(request_->folder);
        const size_t relative_length = text_length(node->relative);
        // The extra byte is the NUL. Folder "C:\in\", relative "sub\" and pattern "*" need 6 + 4 +
        // 1 + 1 = 12 bytes.
        const u64 needed = u64{folder_length} + relative_length + pattern_length + 1;
        if (needed > U32_ALL) return fail(MSG_PATH_TOO_LONG);
        // A first path of 20 bytes asks for 261; a later one of 300 bytes asks for 556, so
        // slightly longer paths that follow have spare room.
        const u64 wanted = search_ || SEARCH_BUFFER_START < needed ? needed + SEARCH_BUFFER_STEP
                                                                   : SEARCH_BUFFER_START;
        if (!heap_grow(&search_, &search_capacity_, needed, wanted))
            return fail(MSG_NO_MEMORY_FOR_SEARCH_PATH);
        mem_move(search_, request_->folder, folder_length);
        mem_move(search_ + folder_length, node->relative, relative_length);
        mem_move(search_ + folder_length + relative_length, pattern, pattern_length);
        search_[needed - 1] = '\0';
        // Marks where the pattern starts, 10 in the example above. report cuts the buffer here to
        // show the folder alone.
        search_folder_length_ = folder_length + relative_length;
        return true;
    }

    // Runs one search over the search buffer, calling visit(entry) for each entry.
    template <typename Visit>
    bool search(Visit visit) {
        PlatFindData entry;
        find_ = plat_find_first(search_, &entry);
        // Finding nothing is a normal result for a pattern, so only another status counts as a
        // failure.
        if (!find_)
            return plat_find_status() == PlatFindStatus::no_match ? true
                                                                  : fail(MSG_FIND_FIRST_FAILED);
        for (;;) {
            // Leaves find_ open on purpose: the destructor closes it.
            if (!visit(entry)) return false;
            if (!plat_find_next(find_, &entry)) break;
        }
        // The status is read before the search is closed, so it still describes plat_find_next. It
        // tells running out of entries from a read error, which would otherwise leave a silently
        // shortened list.
        const bool normal_end = plat_find_status() == PlatFindStatus::no_match;
        plat_find_close(find_);
        find_ = nullptr;
        return normal_end ? true : fail(MSG_FIND_NEXT_FAILED);
    }

    // Hands an entry that cannot be named in cp932 to the caller, with its folder.
    void report_unusable(const PlatFindData& entry) { report(request_->on_unusable, entry); }

    // The handler gets pointers into the search buffer and the current entry. The folder text is
    // whole again after the call and the entry is overwritten by the next one, so a handler must
    // copy what it wants to keep.
    void report(ListingUnusableHandler handler, const PlatFindData& entry) {
        if (!handler) return;
        const char kept = search_[search_folder_length_];
        search_[search_folder_length_] = '\0';
        handler(request_->user_data, search_, entry.display_name, entry.native_name);
        search_[search_folder_length_] = kept;
    }

    // Breadth first: nodes appended during the scan are visited too. Every folder is read
    // once with "*" even when no subfolder is wanted, so that every name the listing
    // cannot represent is reported exactly once.
    bool scan_folders() {
        // node->next is read after the body has run, so children appended to the last node are
        // still found.
        for (FolderNode* node = folders_; node; node = node->next) {
            if (!build_search_path(node, "*", 1)) return false;
            const bool descend = node->depth != 0;
            // With a depth of 2 the children get 1 and the grandchildren 0, where the descent
            // ends. -1 is handed down unchanged. At depth 0 the formula also yields -1, which
            // would mean unlimited, but descend is false then and the value is not used.
            const i32 child_depth = node->depth == -1 ? -1 : node->depth - 1;
            const bool ok = search([&](const PlatFindData& entry) {
                if (entry.is_directory) {
                    // A folder link may lead back up the tree: it is never followed.
                    if (!descend || entry.is_link) return true;
                    // Tested before the name is looked at. Folders that would not be entered
                    // anyway have already been passed over, so they are not reported.
                    if (entry.unusable) {
                        report_unusable(entry);
                        return true;
                    }
                    if (is_dot_or_dot_dot(entry.name)) return true;
                    return add_folder(node->relative, text_length(node->relative), entry.name,
                                      child_depth);
                }
                // Usable files are ignored in this pass, because "*" says nothing about the wanted
                // patterns; collect_files picks them up. An entry that is both unusable and not a
                // file is reported once, as unusable.
                if (entry.unusable)
                    report_unusable(entry);
                else if (entry.not_a_file)
                    report(request_->on_not_a_file, entry);
                return true;
            });
            if (!ok) return false;
        }
        return true;
    }

    // Files end up grouped by folder, and within a folder in the order of the patterns that first
    // matched them.
    bool collect_files() {
        const char* patterns = request_->patterns;
        for (FolderNode* node = folders_; node; node = node->next) {
            size_t start = 0;
            for (;;) {
                // The separator is an offset from start, not from the beginning of the list.
                // "*.a;;*.b" gives starts 0, 4 and 5 with lengths 3, 0 and 3; the empty middle
                // element fails is_valid_pattern and is skipped.
                const i32 separator = sjis_find_first(patterns + start, ';');
                const size_t length = separator >= 0 ? static_cast<size_t>(separator)
                                                     : text_length(patterns + start);
                if (is_valid_pattern(patterns + start, static_cast<i32>(length))) {
                    if (!build_search_path(node, patterns + start, length)) return false;
                    if (!search([&](const PlatFindData& entry) { return add_file(node, entry); }))
                        return false;
                }
                if (separator < 0) break;
                start += length + 1;
            }
        }
        // The count covers the whole tree, so folders without a match are fine as long as one file
        // was found somewhere.
        if (file_count_ == 0) return fail(MessageId::listing_no_file);
        return true;
    }

    bool add_file(FolderNode* node, const PlatFindData& entry) {
        // These entries are dropped without a report, because scan_folders has already reported
        // those that deserve one. Reporting here would repeat it for each matching pattern.
        if (entry.is_directory || entry.unusable || entry.not_a_file || is_dot_or_dot_dot(entry.name))
            return true;
        // Overlapping patterns (*.pac;*.PAC) return the same entry again, under the very
        // same name; names that differ in case are different files on POSIX.
        for (const FileNode* file = node->files_head; file; file = file->next) {
            // The NUL is part of the comparison, so "a" does not match "ab". Only this folder's
            // names are compared, since equal names in different folders are different files. The
            // cost grows with the square of the number of files in a folder.
            const size_t n = text_length(file->name) + 1;
            if (mem_compare(file->name, entry.name, n) == 0) return true;
        }
        const size_t name_length = text_length(entry.name);
        if (u64{name_length} + 1 > U32_ALL) return fail(MSG_PATH_TOO_LONG);
        auto* file = static_cast<FileNode*>(heap_alloc(sizeof(FileNode)));
        if (!file) return fail(MSG_NO_MEMORY_FOR_FILE_NODE);
        file->next = nullptr;
        file->name = text_duplicate_prefix(entry.name, name_length);
        if (!file->name) {
            heap_free(file);
            return fail(MSG_NO_MEMORY_FOR_FILE_NAME);
        }
        // The file joins the list only once its name exists; until then the failure path above has
        // to free it, as the destructor cannot see it.
        if (node->files_tail)
            node->files_tail->next = file;
        else
            node->files_head = file;
        node->files_tail = file;
        ++file_count_;
        return true;
    }

    // Makes room for needed bytes in the result buffer.
    bool reserve_result(u64 needed) {
        // Growth adds RESULT_STEP bytes beyond the need, so most short names are appended without
        // another allocation.
        if (needed <= result_capacity_) return true;
        return heap_grow(&result_, &result_capacity_, needed, needed + RESULT_STEP) ||
               fail(MSG_NO_MEMORY_FOR_RESULT_GROWTH);
    }

    // For "C:\in\" holding "a.txt" and "sub\b.txt", the used length goes from 7 to 13 to 23, each
    // text counted with its NUL. The closing empty text makes it 24.
    bool assemble() {
        const size_t folder_length = text_length(request_->folder);
        if (u64{folder_length} + 2 > U32_ALL) return fail(MSG_ROOT_TOO_LONG);
        const u64 start_capacity = u64{folder_length} + 1 + RESULT_STEP;
        if (start_capacity > U32_ALL) return fail(MSG_RESULT_TOO_LONG);
        result_ = static_cast<char*>(heap_alloc(start_capacity));
        if (!result_) return fail(MSG_NO_MEMORY_FOR_RESULT);
        result_capacity_ = start_capacity;
        mem_move(result_, request_->folder, folder_length + 1);
        // From here on length is both the number of bytes used and the offset at which the next
        // text starts.
        u64 length = folder_length + 1;
        for (const FolderNode* node = folders_; node; node = node->next) {
            const size_t relative_length = text_length(node->relative);
            for (const FileNode* file = node->files_head; file; file = file->next) {
                const size_t name_length = text_length(file->name);
                const u64 needed = length + relative_length + name_length + 1;
                if (needed > U32_ALL) return fail(MSG_PATH_TOO_LONG);
                if (!reserve_result(needed)) return false;
                mem_move(result_ + length, node->relative, relative_length);
                mem_move(result_ + length + relative_length, file->name, name_length + 1);
                length = needed;
            }
        }
        if (length + 1 > U32_ALL) return fail(MSG_NO_RESULT_END);
        if (!reserve_result(length + 1)) return false;
        result_[length++] = '\0';
        // Gives back the unused growth room. The separate pointer keeps result_ set when this
        // returns null, so the destructor can still free the block.
        auto* exact = static_cast<char*>(heap_realloc(result_, length));
        if (!exact) return fail(MSG_NO_MEMORY_FOR_RESULT_GROWTH);
        result_ = exact;
        result_capacity_ = length;
        return true;
    }

    // Borrowed: the request and the texts it points to must outlive the Listing.
    ListingRequest* request_;
    FolderNode* folders_ = nullptr;
    FolderNode* folders_tail_ = nullptr;
    char* search_ = nullptr;
    u64 search_capacity_ = 0;
    size_t search_folder_length_ = 0;
    PlatFind* find_ = nullptr;
    u32 file_count_ = 0;
    char* result_ = nullptr;
    u64 result_capacity_ = 0;
};

}  // namespace

void ignore_error(void*, MessageId) {}

// Takes a length because elements are checked in place inside a ';' list, where no NUL follows
// them.
int is_valid_pattern(const char* text, i32 length) {
    if (!text) return 0;
    const size_t n = length < 0 ? text_length(text) : static_cast<size_t>(length);
    if (n == 0) return 0;
    if (text[0] == '.' && (n == 1 || (n == 2 && text[1] == '.'))) return 0;
    for (size_t i = 0; i < n;) {
        const u8 c = static_cast<u8>(text[i]);
        // Two-byte characters are skipped whole, so a second byte equal to '\' does not reject the
        // pattern. A lead byte without a valid second byte is tested as a single character.
        if (sjis_is_lead(c) && i + 1 < n && sjis_is_trail(static_cast<u8>(text[i + 1]))) {
            i += 2;
            continue;
        }
        if (c == '\\') return 0;
        ++i;
    }
    return 1;
}

// One usable element is enough: "a\b;*.txt" passes because of its second element. collect_files
// splits the list the same way, so a list accepted here leads to at least one search per folder.
int has_valid_pattern(const char* list) {
    if (!list) return 0;
    for (size_t start = 0;;) {
        const i32 separator = sjis_find_first(list + start, ';');
        const size_t length =
            separator >= 0 ? static_cast<size_t>(separator) : text_length(list + start);
        if (is_valid_pattern(list + start, static_cast<i32>(length))) return 1;
        if (separator < 0) return 0;
        start += length + 1;
    }
}

int enumerate_directory(ListingRequest* request) {
    if (!request) return 0;
    request->result = nullptr;
    // Written into the caller's request, so that later code can call the handler without testing
    // for null.
    if (!request->on_error) request->on_error = ignore_error;
    if (!request->folder || !ends_with_separator(request->folder) ||
        !has_valid_pattern(request->patterns)) {
        request->on_error(request->user_data, MSG_BAD_REQUEST);
        return 0;
    }
    Listing listing(request);
    if (!listing.run()) return 0;
    request->result = listing.take_result();
    return 1;
}

int list_directory(ListingErrorHandler on_error, const char* folder, char** result,
                   const char* patterns, i32 depth, void* user_data,
                   ListingUnusableHandler on_unusable, ListingUnusableHandler on_not_a_file) {
    if (!on_error) on_error = ignore_error;
    // The one argument error that produces no message; the return value is the only sign of it.
    if (!result) return 0;
    *result = nullptr;
    if (!folder || folder[0] == '\0') {
        on_error(user_data, MSG_BAD_FOLDER_ARGUMENT);
        return 0;
    }
    // Must stay alive until enumerate_directory returns, because folder may point into it.
    HeapBlock<char> corrected;
    if (!ends_with_separator(folder)) {
        const size_t length = text_length(folder);
        if (u64{length} + 2 > U32_ALL) {
            on_error(user_data, MSG_FOLDER_TOO_LONG);
            return 0;
        }
        if (!corrected.allocate(length + 2)) {
            on_error(user_data, MSG_NO_MEMORY_FOR_FOLDER);
            return 0;
        }
        mem_move(corrected.get(), folder, length);
        corrected[length] = '\\';
        corrected[length + 1] = '\0';
        folder = corrected.get();
    }
    ListingRequest request{};
    request.folder = folder;
    // "*" replaces the list only when no element is valid. A mixed list is passed on as it is, and
    // its invalid elements are skipped during the search.
    request.patterns = patterns && has_valid_pattern(patterns) ? patterns : "*";
    request.depth = depth;
    request.on_error = on_error;
    request.user_data = user_data;
    request.on_unusable = on_unusable;
    request.on_not_a_file = on_not_a_file;
    if (!enumerate_directory(&request)) return 0;
    *result = request.result;
    return 1;
}
