#pragma once
// The store objects as the main window makes them, on the per-case working folder's store.

#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "modules/image_manager.h"

#include <QString>

// The id of the header with that name, or -1.
inline int64_t header_id(const HeaderManager& headers, const QString& name) {
    for (const TableHeader& header : headers.get_headers())
        if (header.name == name)
            return *header.id;
    return -1;
}

struct Store {
    Database db;
    HeaderManager hm{db.conn()};
    ImageManager im;

    sql::Connection& conn() { return db.conn(); }
    int64_t id_of(const QString& name) const { return header_id(hm, name); }
};
