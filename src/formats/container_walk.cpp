/*
 * Drives a visitor through containers and their entries. A format that takes the offered data is
 * walked entry by entry, and an entry may itself be offered again, so the calls recurse as deep as
 * the containers nest. The visitor steers each stage through its return values, while failures are
 * left in the shared err_. A refusal and a failure can look alike in a return value, which is why
 * callers also test err_ before trying the next format.
 */
#include "formats/container_walk.h"

#include "base/heap.h"

namespace {

// Containers around one offered for holder (0 at the top).
u32 level_below(const WalkEntry* holder) {
    if (!holder) return 0;
    // An entry handed on alone has no container to count from, yet it still lies inside one, so it
    // gives 1, the same as an entry of a top-level container.
    return holder->container ? holder->container->level + 1 : 1;
}

}  // namespace

ContainerWalker::Offered ContainerWalker::offer_format(const ContainerFormat& format,
                                                       ContainerTrial trial, const char* name,
                                                       Stream* stream, u64 size,
                                                       const FileTime* file_time, u32 depth,
                                                       const WalkEntry* holder) {
    void* decoder = decoder_create(&format.decoder, name, stream, size, file_time, err_);
    // Null means either that the data is not of this format or that creation failed; the callers
    // tell the two apart by err_.
    if (!decoder) return Offered::no;
    WalkContainer container{&format, decoder, name,  decoder_head(decoder)->start_position,
                            size,    0,       depth, level_below(holder),
                            trial,   holder};
    const bool walked = walk(container);
    // Runs even after a failed walk, so the decoder is not leaked. A failed destroy reaches the
    // visitor through closed, while the result follows the walk alone.
    const bool destroyed = decoder_destroy(&format.decoder, decoder, err_) != 0;
    visitor_->closed(container, destroyed);
    return walked ? Offered::walked : Offered::failed;
}

bool ContainerWalker::offer(ContainerTrial trial, const char* name, Stream* stream, u64 size,
                            const FileTime* file_time, u32 depth, const WalkEntry* holder) {
    for (const ContainerFormat* format : CONTAINER_FORMATS) {
        if (!container_in_trial(*format, trial)) continue;
        const Offered offered =
            offer_format(*format, trial, name, stream, size, file_time, depth, holder);
        // The first format to take the data settles the trial, even when its walk failed; later
        // formats are not tried.
        if (offered != Offered::no) return offered == Offered::walked;
        if (error_is_set(err_)) return false;
    }
    return false;
}

bool ContainerWalker::walk(WalkContainer& container) {
    container.entry_count = decoder_entry_ops(&container.format->decoder, container.decoder)
                                ->get_entry_count(container.decoder);
    // A container the visitor declines still gets its leave call, with completed true, so enter
    // and leave stay paired.
    if (!visitor_->enter(container)) return visitor_->leave(container, true);
    bool completed = true;
    bool failed = false;
    for (u32 i = 0; i < container.entry_count; ++i) {
        // A stop or fail here ends the loop before an entry exists, so after_entry is not called
        // for it.
        WalkStep step = visitor_->before_entry(container, i);
        if (step == WalkStep::next) {
            // Zeroed so that release and after_entry see null pointers for whatever walk_entry did
            // not reach.
            WalkEntry entry{};
            entry.container = &container;
            entry.format = container.format;
            entry.depth = container.depth;
            entry.index = i;
            bool handed_out = false;
            walk_entry(container, entry, &handed_out);
            // Must come before release, because the visitor may still use the entry's name and
            // stream.
            step = visitor_->after_entry(entry, handed_out);
            release(entry);
        }
        if (step != WalkStep::next) {
            completed = false;
            failed = step == WalkStep::fail;
            break;
        }
    }
    // Called however the loop ended. After a stop the result is whatever leave returns; after a
    // fail it is false regardless.
    const bool left = visitor_->leave(container, completed);
    return left && !failed;
}

// From reading the entry's name to its output; stops at the first failure, leaving the
// message in err for the visitor's end of the entry.
void ContainerWalker::walk_entry(WalkContainer& container, WalkEntry& entry, bool* handed_out) {
    DecoderEntryOps* ops = decoder_entry_ops(&container.format->decoder, container.decoder);
    entry.name_owned = ops->get_entry_name(container.decoder, entry.index);
    entry.name = entry.name_owned;
    if (!entry.name) {
        visitor_->name_missing(entry);
        return;
    }
    if (!visitor_->named(entry)) return;
    // A missing time does not end the entry: file_time() then passes null on.
    entry.has_time = ops->get_entry_time(container.decoder, &entry.time, entry.index) != 0;
    u32 size_low = 0;
    u32 size_high = 0;
    if (!ops->open_entry(container.decoder, entry.index, &entry.stream, &entry.owned_marker,
                         &size_low, &size_high, 0, err_))
        return;
    entry.size = u64_from_pair(size_low, size_high);
    // Only an archive's entry gets the nesting trial; an entry of another format goes straight to
    // walk_rest.
    if (container.format->nests) {
        if (!visitor_->nesting_begin(entry)) return;
        if (offer_nesting(entry) || error_is_set(err_)) return;
        if (!visitor_->nesting_end(entry)) return;
        if (visitor_->hand_out(entry)) {
            *handed_out = true;
            return;
        }
    }
    walk_rest(entry);
}

// The formats that nest, one level deeper; at the last level an archive is only named.
bool ContainerWalker::offer_nesting(WalkEntry& entry) {
    for (const ContainerFormat* format : CONTAINER_FORMATS) {
        if (!format->nests) continue;
        // With a limit of 64, an entry at depth 63 may open an archive at depth 64, but an entry
        // at depth 64 is only probed.
        if (entry.depth < CONTAINER_MAX_DEPTH) {
            const Offered offered =
                offer_format(*format, ContainerTrial::nesting, entry.name, entry.stream, entry.size,
                             entry.file_time(), entry.depth + 1, &entry);
            if (offered == Offered::walked) return true;
            if (offered == Offered::failed) return false;
        } else {
            probe_too_deep(entry, *format);
        }
        if (error_is_set(err_)) return false;
    }
    return false;
}

// Creates a decoder just to learn whether the format recognises the entry, and destroys it at once
// without walking it. No file time is needed for so short a life.
void ContainerWalker::probe_too_deep(WalkEntry& entry, const ContainerFormat& format) {
    void* probe =
        decoder_create(&format.decoder, entry.name, entry.stream, entry.size, nullptr, err_);
    if (!probe) return;
    decoder_destroy(&format.decoder, probe, err_);
    visitor_->too_deep(entry, format);
}

void ContainerWalker::walk_rest(WalkEntry& entry) {
    // The entry of a format that does not nest, such as BGM's audio, skips the trials and goes to
    // plain as its own data.
    if (entry.format->nests) {
        for (const ContainerFormat* format : CONTAINER_FORMATS) {
            if (format->nests) continue;
            // Passes the entry's depth unchanged, since these formats add no nesting level.
            const Offered offered =
                offer_format(*format, ContainerTrial::others, entry.name, entry.stream, entry.size,
                             entry.file_time(), entry.depth, &entry);
            if (offered != Offered::no || error_is_set(err_)) return;
        }
    }
    // Remembered before plain, which may read the stream onwards; the damage check has to start at
    // the entry's first byte. If the position cannot be read, the later check is skipped.
    u64 start = 0;
    const bool placed = stream_tell64(entry.stream, &start);
    WalkDamageCheck damage(visitor_, &entry, err_);
    if (!visitor_->plain(entry, damage)) return;
    if (damage.due() && !damage.ran() && placed &&
        stream_seek64(entry.stream, start, STREAM_SEEK_BEGIN))
        damage.run(entry.stream, entry.size);
}

bool WalkDamageCheck::due() const { return entry_->format->nests; }

// A damaged archive or picture is kept as it stands; its line says so.
void WalkDamageCheck::run(Stream* data, u64 len) {
    if (!due() || ran_) return;
    // Set before the check, so it runs at most once per entry whether or not damage is found.
    ran_ = true;
    if (!container_describe_damage(data, len, err_)) return;
    // Comes after the damage message is in err_, since the note is appended to it, and before the
    // visitor is told, so that it sees both.
    error_append_note(err_, MessageId::note_copied_unconverted);
    visitor_->damaged(*entry_);
}

void ContainerWalker::release(WalkEntry& entry) {
    // The marker decides ownership, so it is tested before it is freed below. With a null marker
    // the stream is not the walk's to destroy, and only the pointer is dropped.
    if (entry.owned_marker) stream_destroy(entry.stream);
    entry.stream = nullptr;
    heap_free(entry.name_owned);
    entry.name_owned = nullptr;
    entry.name = nullptr;
    heap_free(entry.owned_marker);
    entry.owned_marker = nullptr;
}
