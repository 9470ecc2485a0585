// Save log: the log list as a text file beside the executable.
#include "io/file_stream.h"
#include "base/heap.h"
#include "base/text.h"
#include "platform/win32/wide_text.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"

namespace {

constexpr const char* LOG_EXTENSION = "_log.txt";

constexpr const char* MSG_NOT_OPENED = "ファイルが開けませんでした";
constexpr const char* MSG_NOT_WRITTEN = "ログファイルへの書き込みに失敗しました(ログ保存)";

// Room for one line of the list: grows, never shrinks.
class LineBuffer {
public:
    ~LineBuffer() { heap_free(text_); }
    // False when the room cannot be had (the buffer stays as it was).
    bool reserve(size_t characters) {
        return characters <= capacity_ || heap_grow(&text_, &capacity_, characters, characters);
    }
    wchar_t* get() const { return text_; }

private:
    wchar_t* text_ = nullptr;
    size_t capacity_ = 0;
};

// Writes one line and its CR LF; false on a short write.
bool write_line(Stream* stream, const char* line) {
    const size_t length = text_length(line);
    char* record = static_cast<char*>(heap_alloc(length + 2));
    if (!record) return false;
    mem_move(record, line, length);
    record[length] = '\r';
    record[length + 1] = '\n';
    const bool written = stream_write_exact(stream, record, static_cast<u32>(length + 2));
    heap_free(record);
    return written;
}

// Every line of the list, newest (index 0) first. A line that cannot be read is skipped; a
// write that fails ends the file.
bool write_lines(HWND list, Stream* stream) {
    LineBuffer buffer;
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        if (length == LB_ERR || !buffer.reserve(static_cast<size_t>(length) + 257)) continue;
        if (SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(buffer.get())) == LB_ERR)
            continue;
        // The lines came in as cp932, so they go back exactly.
        char* line = plat_cp932_from_wide(buffer.get());
        if (!line) continue;
        const bool written = write_line(stream, line);
        heap_free(line);
        if (!written) return false;
    }
    return stream->flush(stream) != 0;
}

}  // namespace

char* log_file_path() {
    char* executable = plat_executable_path();
    if (!executable) return nullptr;
    const size_t length = text_length(executable);
    char* path = static_cast<char*>(heap_alloc(length + text_length(LOG_EXTENSION) + 1));
    if (path) {
        mem_move(path, executable, length + 1);
        replace_extension(path, LOG_EXTENSION);
    }
    heap_free(executable);
    return path;
}

bool save_log_to_file(HWND window, const char* path) {
    Stream* stream = file_stream_create();
    if (!stream) {
        show_message(window, DIALOG_NO_MEMORY_TEXT);
        return false;
    }
    bool saved = false;
    if (!stream->open(stream, path, STREAM_WRITE, STREAM_CREATE_ALWAYS)) {
        show_message(window, MSG_NOT_OPENED);
    } else {
        saved = write_lines(GetDlgItem(window, IDC_LOG), stream);
        stream->close(stream);
        if (!saved) show_message(window, MSG_NOT_WRITTEN);
    }
    stream_destroy(stream);
    return saved;
}
