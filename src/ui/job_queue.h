// Jobs waiting to start: what was dropped onto the dialog or named on its command line.
// Files become Convert jobs, one per folder they lie in (a job's outputs are named relative
// to its folder, as when the files are chosen together in the open-file dialog); every
// folder becomes a Batch convert job of its own, and a folder dropped with its original a
// Pack job. The dialog starts them one after another, in the order their first path was
// added.
#pragma once
#include <cstddef>

enum class PendingKind { files, folder, pack };

struct PendingJob {
    PendingJob* next;
    PendingKind kind;
    // A folder: its path. Files: a selection buffer (the folder ending with '\', the names,
    // an empty text). Pack: the original's path, NUL, the converted folder's path.
    char* text;
    size_t size;  // bytes of text, its final NULs included
};

struct JobQueue {
    PendingJob* first;
    PendingJob* last;
};

void job_queue_init(JobQueue* queue);
// Frees every waiting job.
void job_queue_clear(JobQueue* queue);
bool job_queue_empty(const JobQueue* queue);
// A file (full path): joins the waiting files job of its folder, or starts a new one at
// the end. False when out of memory (the queue is as before).
bool job_queue_add_file(JobQueue* queue, const char* path);
// A folder: a new job at the end. False when out of memory.
bool job_queue_add_folder(JobQueue* queue, const char* folder);
// A pack of folder back into original (full paths): a new job at the end. False when out
// of memory.
bool job_queue_add_pack(JobQueue* queue, const char* original, const char* folder);
// The converted folder of a pack job (after the original's path in text).
const char* pending_pack_folder(const PendingJob* job);
// Takes the first job out of the queue (null when empty); free it with pending_job_free.
PendingJob* job_queue_take(JobQueue* queue);
void pending_job_free(PendingJob* job);
