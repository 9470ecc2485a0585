/*
 * Finds a text by walking a compiled-in table from its start and comparing ids byte for byte, so
 * the first of two equal ids wins.
 */
#include "messages/catalog.h"

#include "base/heap.h"
#include "base/text.h"

namespace {

bool same(const char* a, const char* b) {
    const size_t n = text_length(a);
    return n == text_length(b) && mem_compare(a, b, n) == 0;
}

}  // namespace

const char* catalog_lookup(const CatalogEntry* catalog, const char* id) {
    if (!catalog || !id) return nullptr;
    // The closing entry's null id ends the walk, so every table passed in needs one.
    for (const CatalogEntry* e = catalog; e->id; ++e)
        if (same(e->id, id)) return e->text;
    return nullptr;
}

const char* message_lookup(MessageLanguage language, const char* id) {
    return catalog_lookup(language == MessageLanguage::japanese ? CATALOG_ja : CATALOG_en, id);
}
