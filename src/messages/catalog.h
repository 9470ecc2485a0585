// The message catalogs of both front ends, compiled in from po/*.po (cmake/po_catalog.cmake).
// The core's messages are given by id (messages/message.h): po/ja.po holds their Japanese
// texts, which the dialog shows under a Japanese user language byte for byte, and po/en.po
// their English. The dialog's own texts are Japanese (code page 932) and are shown as they
// stand under a Japanese user language; po/en.po gives their English. The command line's
// own texts are English; po/ja.po gives their Japanese. Everything here is cp932: each front
// end converts for its own screen.
#pragma once
#include <cstddef>

#include "messages/message_id.h"

struct CatalogEntry {
    const char* id;    // cp932, as the code has it
    const char* text;  // cp932
};

// The core's texts, indexed by MessageId (index 0, none, is "").
extern const char* const CORE_TEXTS_en[];
extern const char* const CORE_TEXTS_ja[];
// The catalogs of the front ends' own texts, generated from po/en.po and po/ja.po; each ends
// with {nullptr, nullptr}. The dialog's own texts are the entries of the context "dialog"
// (msgctxt), the command line's those without a context.
extern const CatalogEntry CATALOG_en[];
extern const CatalogEntry CATALOG_ja[];
extern const CatalogEntry DIALOG_CATALOG_en[];
extern const CatalogEntry DIALOG_CATALOG_ja[];
// As found in the sources when the catalogs were compiled, each list ended by nullptr: the
// non-ASCII literals of the layers below the front ends (none: their messages go by id),
// every message of the command line (cli_tr) and every text of the dialog (the non-ASCII
// literals of src/ui and its resource script).
extern const char* const CORE_MESSAGES[];
extern const char* const CLI_MESSAGES[];
extern const char* const DIALOG_MESSAGES[];

// The entry for id in the catalog, or null.
const char* catalog_lookup(const CatalogEntry* catalog, const char* id);
// The entry for id in the language's catalog of the command line's texts, or null.
const char* message_lookup(MessageLanguage language, const char* id);
