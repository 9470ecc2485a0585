// The game's container formats in one table: the order in which data is offered to them
// (PAC, then BGM, then PGD) and how deep archives nest. The worker, the expanders, --list and
// the fuzz targets all read it.
#pragma once
#include "formats/decoder.h"
#include "formats/expander.h"

// Archives nest as deep as the input's size allows; extraction goes no deeper than this
// many PAC levels (the input file being level 1). An entry of a PAC at the last level is
// not opened as an archive: it is logged and then converted or written like any other.
inline constexpr u32 CONTAINER_MAX_DEPTH = 64;

struct ContainerFormat {
    const char* kind;  // "pac", "bgm", "pgd": the listing's kind column
    const DecoderFormat* decoder;
    ExpanderCreateFn create_expander;
    // The archive format: its entries are offered to the container formats again (itself
    // first, one level deeper), and an input of it is extracted into a folder of its own;
    // what the others hold goes below convert\ instead.
    bool nests;
};

inline constexpr u32 CONTAINER_FORMAT_COUNT = 3;
// In the order of trial.
extern const ContainerFormat CONTAINER_FORMATS[CONTAINER_FORMAT_COUNT];
