#include "ui/job_queue.h"

#include "base/heap.h"
#include "base/text.h"

namespace {

PendingJob* new_job(PendingKind kind, const char* first, size_t first_length, const char* second) {
    const size_t second_length = text_length(second);
    // first, NUL, [second, NUL,] and the empty text that ends a selection buffer (a pack
    // job's two paths end with the second's NUL).
    const size_t size =
        first_length + 1 + (second ? second_length + (kind == PendingKind::pack ? 1 : 2) : 0);
    auto* job = static_cast<PendingJob*>(heap_alloc(sizeof(PendingJob)));
    char* text = static_cast<char*>(heap_alloc(size));
    if (!job || !text) {
        heap_free(job);
        heap_free(text);
        return nullptr;
    }
    mem_move(text, first, first_length);
    text[first_length] = '\0';
    if (second) {
        mem_move(text + first_length + 1, second, second_length + 1);
        text[size - 1] = '\0';
    }
    *job = PendingJob{nullptr, kind, text, size};
    return job;
}

void append_job(JobQueue* queue, PendingJob* job) {
    if (queue->last)
        queue->last->next = job;
    else
        queue->first = job;
    queue->last = job;
}

// The waiting files job whose folder is the first folder_length bytes of path, or null.
PendingJob* files_job_of(const JobQueue* queue, const char* path, size_t folder_length) {
    for (PendingJob* job = queue->first; job; job = job->next) {
        if (job->kind != PendingKind::files || text_length(job->text) != folder_length) continue;
        if (mem_compare(job->text, path, folder_length) == 0) return job;
    }
    return nullptr;
}

// Adds a name before the empty text that ends the job's selection buffer.
bool append_name(PendingJob* job, const char* name) {
    const size_t length = text_length(name);
    const u64 needed = u64{job->size} + length + 1;
    size_t capacity = job->size;  // the buffer is exactly as long as its texts
    if (!heap_grow(&job->text, &capacity, needed, needed)) return false;
    mem_move(job->text + job->size - 1, name, length + 1);
    job->size = capacity;
    job->text[job->size - 1] = '\0';
    return true;
}

}  // namespace

void job_queue_init(JobQueue* queue) {
    if (queue) *queue = JobQueue{nullptr, nullptr};
}

void job_queue_clear(JobQueue* queue) {
    if (!queue) return;
    while (PendingJob* job = job_queue_take(queue)) pending_job_free(job);
}

bool job_queue_empty(const JobQueue* queue) { return !queue || !queue->first; }

bool job_queue_add_file(JobQueue* queue, const char* path) {
    if (!queue || !path || !*path) return false;
    const i32 slash = sjis_find_last(path, '\\');
    if (slash < 0) {
        // No folder to name the outputs after: a job of its own, as one chosen file.
        PendingJob* job = new_job(PendingKind::files, path, text_length(path), "");
        if (!job) return false;
        job->size -= 1;  // the single-text shape: the path and the empty text
        append_job(queue, job);
        return true;
    }
    const size_t folder_length = static_cast<size_t>(slash) + 1;
    const char* name = path + folder_length;
    if (PendingJob* job = files_job_of(queue, path, folder_length)) return append_name(job, name);
    PendingJob* job = new_job(PendingKind::files, path, folder_length, name);
    if (!job) return false;
    append_job(queue, job);
    return true;
}

bool job_queue_add_folder(JobQueue* queue, const char* folder) {
    if (!queue || !folder || !*folder) return false;
    PendingJob* job = new_job(PendingKind::folder, folder, text_length(folder), nullptr);
    if (!job) return false;
    append_job(queue, job);
    return true;
}

bool job_queue_add_pack(JobQueue* queue, const char* original, const char* folder) {
    if (!queue || !original || !*original || !folder || !*folder) return false;
    PendingJob* job = new_job(PendingKind::pack, original, text_length(original), folder);
    if (!job) return false;
    append_job(queue, job);
    return true;
}

const char* pending_pack_folder(const PendingJob* job) {
    return job && job->kind == PendingKind::pack ? job->text + text_length(job->text) + 1 : nullptr;
}

PendingJob* job_queue_take(JobQueue* queue) {
    if (!queue || !queue->first) return nullptr;
    PendingJob* job = queue->first;
    queue->first = job->next;
    if (!queue->first) queue->last = nullptr;
    job->next = nullptr;
    return job;
}

void pending_job_free(PendingJob* job) {
    if (!job) return;
    heap_free(job->text);
    mem_fill(job, 0, sizeof *job);
    heap_free(job);
}
