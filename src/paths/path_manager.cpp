#include "paths/path_manager.h"

#include "base/heap.h"
#include "base/text.h"
#include "platform/platform.h"

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the part of text that ".." must never remove.
size_t root_length(const char* text, size_t length) {
    if (length >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && text[2] == '\\') return 3;
    size_t root = 0;
    if (length >= 2 && text[0] == '\\' && text[1] == '\\') {
        // \\server\share\ : the separator after the server, then the one after the share.
        const i32 i1 = sjis_find_first(text + 2, '\\');
        if (i1 >= 0) {
            const i32 i2 = sjis_find_first(text + i1 + 3, '\\');
            if (i2 >= 0) root = static_cast<size_t>(i1) + static_cast<size_t>(i2) + 4;
        }
    }
    // On POSIX every internal path that starts with '\' is absolute: '\' is the root.
    if (PLAT_BACKSLASH_IS_ROOT && root == 0 && length >= 1 && text[0] == '\\') root = 1;
    return root;
}

// Index of the last single-byte '\' in text[from, end), or -1. Scans forward from from,
// which must be a character boundary.
i64 last_separator_in(const char* text, size_t from, size_t end) {
    i64 found = -1;
    for (size_t i = from; i < end; i = next_char(text, i))
        if (text[i] == '\\') found = static_cast<i64>(i);
    return found;
}

// Heap copy of text in a block of its length + spare bytes (spare >= 2), with a '\' appended
// unless the text is empty or already ends with one. Null when out of memory.
char* copy_with_separator(const char* text, size_t spare) {
    const size_t length = text_length(text);
    if (length > U32_ALL - spare) return nullptr;
    char* copy = static_cast<char*>(heap_alloc(length + spare));
    if (!copy) return nullptr;
    mem_move(copy, text, length + 1);
    if (length > 0 && sjis_find_last(copy, '\\') != static_cast<i32>(length - 1)) {
        copy[length] = '\\';
        copy[length + 1] = '\0';
    }
    return copy;
}

// Makes sure slot stack.top exists (grown by DIR_STACK_GROWTH slots).
bool dir_stack_reserve(DirStack& stack) {
    const u32 old_capacity = stack.slots ? stack.capacity : 0;
    if (!heap_grow(&stack.slots, &stack.capacity, u64{stack.top} + 1,
                   u64{stack.top} + DIR_STACK_GROWTH))
        return false;
    for (u64 i = old_capacity; i < stack.capacity; ++i) stack.slots[i] = nullptr;
    return true;
}

void dir_stack_clear(DirStack& stack) {
    if (!stack.slots) {
        stack.top = 0;
        return;
    }
    for (u64 i = 0; i <= stack.top && i < stack.capacity; ++i) {
        heap_free(stack.slots[i]);
        stack.slots[i] = nullptr;
    }
    stack.top = 0;
}

int dir_stack_pop(DirStack& stack) {
    if (!stack.slots || stack.top >= stack.capacity) return 0;
    heap_free(stack.slots[stack.top]);
    stack.slots[stack.top] = nullptr;
    if (stack.top == 0) return 0;
    --stack.top;
    return 1;
}

// Writes text into the current slot: '\' appended, normalised, every '.' turned into '_'.
int dir_stack_write(DirStack& stack, const char* text) {
    char*& slot = stack.slots[stack.top];
    if (slot == text) return 1;
    heap_free(slot);
    slot = nullptr;
    char* copy = copy_with_separator(text, 4);
    if (!copy) return 0;
    normalize_path(copy, copy, 0);
    for (i32 dot = sjis_find_first(copy, '.'); dot >= 0; dot = sjis_find_first(copy, '.'))
        copy[dot] = '_';
    slot = copy;
    return 1;
}

int dir_stack_push(DirStack& stack, const char* text) {
    if (stack.top == U32_ALL) return 0;
    ++stack.top;
    if (!dir_stack_reserve(stack)) {
        --stack.top;
        return 0;
    }
    if (dir_stack_write(stack, text)) return 1;
    dir_stack_pop(stack);
    return 0;
}

const char* dir_stack_current(const DirStack& stack) {
    if (!stack.slots || stack.top >= stack.capacity) return nullptr;
    return stack.slots[stack.top];
}

}  // namespace

int normalize_path(char* dst, const char* src, int keep_root) {
    if (!dst || !src) return 0;
    if (dst != src) mem_move(dst, src, text_length(src) + 1);
    char* text = dst;
    const size_t length = text_length(text);
    const size_t root = keep_root == 1 ? root_length(text, length) : 0;

    size_t r = root;
    size_t w = root;
    while (r < length) {
        const i32 sep = sjis_find_first(text + r, '\\');
        const size_t n = sep >= 0 ? static_cast<size_t>(sep) : length - r;
        const size_t s = sep >= 0 ? 1 : 0;
        if (n == 2 && text[r] == '.' && text[r + 1] == '.') {
            // Remove the last component written so far (with its separator); at the root
            // there is nothing to remove and the ".." is dropped.
            if (w > root) {
                size_t end = w;
                if (last_separator_in(text, root, end) == static_cast<i64>(end - 1)) --end;
                const i64 last = last_separator_in(text, root, end);
                w = last >= 0 ? static_cast<size_t>(last) + 1 : root;
            }
        } else if (n == 0 && keep_root != 1) {
            // An empty component (a leading separator, a doubled one) names no folder: a
            // relative path stays below whatever it is joined to (\\srv\share\u -> srv\share\u).
        } else if (!(n == 1 && text[r] == '.')) {
            if (r > w) mem_move(text + w, text + r, n + s);
            w += n + s;
        }
        r += n + s;
    }
    text[w] = '\0';
    return 1;
}

namespace {

void release_outputs(PathManager* pm) {
    if (pm->outputs && pm->release_outputs) pm->release_outputs(pm->outputs);
    pm->outputs = nullptr;
    pm->release_outputs = nullptr;
}

}  // namespace

int path_manager_init(PathManager* pm) {
    if (!pm) return 0;
    mem_fill(pm, 0, sizeof(PathManager));
    if (dir_stack_reserve(pm->relative_dirs) && dir_stack_reserve(pm->extra_dirs)) return 1;
    path_manager_destroy(pm);
    return 0;
}

void path_manager_destroy(PathManager* pm) {
    if (!pm) return;
    release_outputs(pm);
    heap_free(pm->base_dir);
    dir_stack_clear(pm->relative_dirs);
    dir_stack_clear(pm->extra_dirs);
    heap_free(pm->relative_dirs.slots);
    heap_free(pm->extra_dirs.slots);
    mem_fill(pm, 0, sizeof(PathManager));
}

int path_manager_set_base(PathManager* pm, const char* path) {
    if (!pm || !path) return 0;
    if (path == pm->base_dir) return 1;
    release_outputs(pm);
    heap_free(pm->base_dir);
    pm->base_dir = nullptr;
    char* copy = copy_with_separator(path, 2);
    if (!copy) return 0;
    normalize_path(copy, copy, 1);
    pm->base_dir = copy;
    return 1;
}

int path_manager_push_relative_dir(PathManager* pm, const char* rel) {
    if (!pm || !rel) return 0;
    return dir_stack_push(pm->relative_dirs, rel);
}

int path_manager_pop_relative_dir(PathManager* pm) {
    if (!pm) return 0;
    return dir_stack_pop(pm->relative_dirs);
}

void path_manager_clear_relative_dirs(PathManager* pm) {
    if (pm) dir_stack_clear(pm->relative_dirs);
}

int path_manager_push_extra_dir(PathManager* pm, const char* name) {
    if (!pm || !name) return 0;
    char* joined = text_join(path_manager_extra_dir(pm), name);
    if (!joined) return 0;
    const int ok = dir_stack_push(pm->extra_dirs, joined);
    heap_free(joined);
    return ok;
}

int path_manager_pop_extra_dir(PathManager* pm) {
    if (!pm) return 0;
    return dir_stack_pop(pm->extra_dirs);
}

void path_manager_clear_extra_dirs(PathManager* pm) {
    if (pm) dir_stack_clear(pm->extra_dirs);
}

const char* path_manager_relative_dir(const PathManager* pm) {
    return pm ? dir_stack_current(pm->relative_dirs) : nullptr;
}

const char* path_manager_extra_dir(const PathManager* pm) {
    const char* dir = pm ? dir_stack_current(pm->extra_dirs) : nullptr;
    return dir ? dir : "";
}
