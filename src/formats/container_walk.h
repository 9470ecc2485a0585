// The one walk over containers: data is offered to the container formats in the table's order
// (formats/container.h); the format that takes it is walked entry by entry, an archive's entry
// is offered to the formats that nest (one level deeper) and then to the others, and what no
// format takes is the entry's own data. A visitor decides what each step means: the
// conversion writes files (formats/expander.cpp), --list prints lines, the packer plans.
#pragma once
#include "report/error_record.h"
#include "formats/container.h"
#include "io/stream.h"

struct WalkEntry;
class ContainerVisitor;

// A container a format took, while its entries are walked.
struct WalkContainer {
    const ContainerFormat* format;
    void* decoder;     // the format's decoder record (the packer reads a PAC's raw records from it)
    const char* name;  // the name it was offered under (an entry's name, or the input's)
    u64 start;         // where it begins in the stream
    u64 size;          // as offered: all bits set for the rest of the stream
    u32 entry_count;
    // Nesting level of the formats that nest: 1 for data offered at the top; an archive's
    // nested archive is one deeper, a picture or audio file in it at the archive's level.
    u32 depth;
    u32 level;                // containers around this one (0 at the top): the listing's indent
    ContainerTrial trial;     // the trial that offered it
    const WalkEntry* holder;  // the entry it is (null at the top): the path up to the input
};

// One entry while it is visited.
struct WalkEntry {
    const WalkContainer* container;  // null for an entry handed on alone (walk_rest)
    const ContainerFormat* format;   // the container's format
    u32 depth;                       // the container's depth
    u32 index;
    const char* name;  // null until read
    char* name_owned;  // the walk's heap copy behind name (null for an entry handed on alone)
    Stream* stream;
    void* owned_marker;  // non-null: the stream is the walk's to destroy
    u64 size;            // as the decoder gives it
    FileTime time;
    bool has_time;
    // Pushes the visitor made for this entry (error-file names, output folders): its end
    // takes them back.
    u32 names_pushed;
    u32 dirs_pushed;
    const FileTime* file_time() const { return has_time ? &time : nullptr; }
};

enum class WalkStep {
    next,  // on to the next entry
    stop,  // the container's walk ends here (not completed)
    fail,  // as stop, and the container's walk failed (the message is in err)
};

// The damage check of an archive's entry written as it stands (formats/container.h,
// container_describe_damage). The walk runs it after plain on the entry's own stream unless
// the visitor ran it during plain, on the entry's bytes as it held them.
class WalkDamageCheck {
public:
    WalkDamageCheck(ContainerVisitor* visitor, WalkEntry* entry, ErrorRecord* err)
        : visitor_(visitor), entry_(entry), err_(err) {}
    // Only an archive's entry is checked.
    bool due() const;
    // The data at the stream's position, len bytes: the entry's, or a copy of them. A damage
    // goes into err with the note note_copied_unconverted appended, and the visitor is told. The
    // stream is put back.
    void run(Stream* data, u64 len);
    bool ran() const { return ran_; }

private:
    ContainerVisitor* visitor_;
    WalkEntry* entry_;
    ErrorRecord* err_;
    bool ran_ = false;
};

// Every hook has a default that does nothing of its own.
class ContainerVisitor {
public:
    virtual ~ContainerVisitor() = default;
    // A format took the data: false leaves its entries unwalked.
    virtual bool enter(const WalkContainer&) { return true; }
    // After the entries: completed when every entry was visited; the walk's result.
    virtual bool leave(const WalkContainer&, bool /*completed*/) { return true; }
    // The decoder is gone (destroyed: whether that put the stream back).
    virtual void closed(const WalkContainer&, bool /*destroyed*/) {}
    // Before entry index is read: next visits it, stop or fail end the container's walk.
    virtual WalkStep before_entry(const WalkContainer&, u32 /*index*/) { return WalkStep::next; }
    // The entry's name could not be read (out of memory); the entry ends.
    virtual void name_missing(WalkEntry&) {}
    // The entry has its name: false ends it.
    virtual bool named(WalkEntry&) { return true; }
    // An archive's entry, opened: before it is offered to the formats that nest (false ends it),
    // and after none took it (false ends it).
    virtual bool nesting_begin(WalkEntry&) { return true; }
    virtual bool nesting_end(WalkEntry&) { return true; }
    // The entry is an archive of format, but lies at the last level: it is not opened.
    virtual void too_deep(WalkEntry&, const ContainerFormat& /*format*/) {}
    // An archive's entry no archive took: true when the visitor sent the rest (walk_rest)
    // elsewhere, which then ends it.
    virtual bool hand_out(WalkEntry&) { return false; }
    // No format took the entry: its own data, at its first byte. True when it was written
    // (or counted) as it stands, so that an archive's entry is checked for damage (by damage,
    // when the visitor runs it, else by the walk afterwards).
    virtual bool plain(WalkEntry&, WalkDamageCheck& /*damage*/) { return false; }
    // An archive's entry written as it stands carries a damaged container's marks: the damage
    // is in err, the note note_copied_unconverted appended to it.
    virtual void damaged(WalkEntry&) {}
    // The end of every entry that was started (handed_out: its rest went elsewhere), before the
    // walk releases its name and stream.
    virtual WalkStep after_entry(WalkEntry&, bool /*handed_out*/) { return WalkStep::next; }
};

class ContainerWalker {
public:
    ContainerWalker(ContainerVisitor* visitor, ErrorRecord* err) : visitor_(visitor), err_(err) {}

    // Offers the data at the stream's position (size all bits set: the rest of the stream) to
    // the formats of trial in the table's order; the first that takes it is walked and its
    // decoder destroyed again. True when one took it and its walk ended well; false when none
    // did (err clear) or on a failure (err set). The stream is back at its position.
    bool offer(ContainerTrial trial, const char* name, Stream* stream, u64 size,
               const FileTime* file_time, u32 depth, const WalkEntry* holder = nullptr);
    // The entries of a container already open (container.decoder set); the walk's result.
    bool walk(WalkContainer& container);
    // The rest of an archive's entry after its nesting trial (which hand_out sends elsewhere):
    // the formats that do not nest, else its own data. Also for an entry handed on alone
    // (entry.container null: it has no container open).
    void walk_rest(WalkEntry& entry);

private:
    enum class Offered { no, walked, failed };
    Offered offer_format(const ContainerFormat& format, ContainerTrial trial, const char* name,
                         Stream* stream, u64 size, const FileTime* file_time, u32 depth,
                         const WalkEntry* holder);
    void walk_entry(WalkContainer& container, WalkEntry& entry, bool* handed_out);
    bool offer_nesting(WalkEntry& entry);
    void probe_too_deep(WalkEntry& entry, const ContainerFormat& format);
    static void release(WalkEntry& entry);

    ContainerVisitor* visitor_;
    ErrorRecord* err_;
};
