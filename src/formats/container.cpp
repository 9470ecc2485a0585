/*
 * Holds the table of container formats and uses it to find which format's damaged data a stream
 * carries.
 */
#include "formats/container.h"

const ContainerFormat* const CONTAINER_FORMATS[CONTAINER_FORMAT_COUNT] = {
    &PAC_CONTAINER,
    &BGM_CONTAINER,
    &PGD_CONTAINER,
};

// Rows with a null describe_damage, such as BGM's, are passed over; the first format to report
// damage ends the search.
int container_describe_damage(Stream* stream, u64 size, ErrorRecord* err) {
    for (const ContainerFormat* format : CONTAINER_FORMATS)
        if (format->describe_damage &&
            decoder_describe_damage(&format->decoder, stream, size, err, format->describe_damage))
            return 1;
    return 0;
}

int container_describe_damage(Stream* stream, u32 size_low, u32 size_high, ErrorRecord* err) {
    return container_describe_damage(stream, u64_from_pair(size_low, size_high), err);
}
