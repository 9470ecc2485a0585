/*
 * Ties each format's kind name to its decoder table, expander factory and nesting flag, in trial
 * order.
 */
#include "formats/containers.h"

#include "formats/bgm.h"
#include "formats/pac.h"
#include "formats/pgd.h"

const ContainerFormat CONTAINER_FORMATS[CONTAINER_FORMAT_COUNT] = {
    {"pac", &PAC_DECODER_FORMAT, pac_expander_create, true},
    {"bgm", &BGM_DECODER_FORMAT, bgm_expander_create, false},
    {"pgd", &PGD_DECODER_FORMAT, pgd_expander_create, false},
};
