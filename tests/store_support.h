#pragma once
// The store objects as the main window makes them, on the per-case working folder's store.

#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "modules/image_manager.h"

#include <QList>
#include <QString>

// Covers named A, B, C, … (by image_path; from the 27th on A1, B1, …) with the given
// display_order values.
inline void add_named_covers(Database& db, const QList<int>& orders) {
    for (int i = 0; i < orders.size(); ++i) {
        QString name(QChar(u'A' + i % 26));
        if (i >= 26)
            name += QString::number(i / 26);
        const int64_t id = db.add_cover(Cover{std::nullopt, name}, {});
        sql::Statement update(db.conn(), "UPDATE covers SET display_order = ? WHERE id = ?");
        update.bind(1, orders[i]);
        update.bind(2, id);
        update.exec();
    }
}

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
