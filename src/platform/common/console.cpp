// The console services that do not depend on the system.
#include "io/heap.h"
#include "io/text.h"
#include "platform/common/boundary.h"
#include "platform/console.h"

bool console_arguments_fill(u32 count, PlatArgumentText text_of, const void* source,
                            ConsoleArguments* out) {
    char** texts = static_cast<char**>(heap_alloc(sizeof(char*) * (count + 1)));
    if (!texts) return false;
    mem_fill(texts, 0, sizeof(char*) * (count + 1));
    for (u32 i = 0; i < count; ++i) {
        texts[i] = text_of(source, i);
        if (!texts[i]) {
            ConsoleArguments partial{i, texts};
            console_arguments_free(&partial);
            return false;
        }
    }
    out->count = count;
    out->texts = texts;
    return true;
}

void console_arguments_free(ConsoleArguments* arguments) {
    if (!arguments || !arguments->texts) return;
    for (u32 i = 0; i < arguments->count; ++i) heap_free(arguments->texts[i]);
    heap_free(arguments->texts);
    arguments->texts = nullptr;
    arguments->count = 0;
}

void console_write_text(ConsoleStream stream, const char* utf8) {
    console_write(stream, utf8, text_length(utf8));
}
