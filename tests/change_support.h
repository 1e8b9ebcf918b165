#pragma once
// A collection with a picture trash for the tests of undo: three covers with pictures and
// prices, made through the store as the windows make them, and the trash's size.

#include "modules/collection_commands.h"
#include "modules/picture_trash.h"
#include "modules/store_changes.h"

#include "store_dump.h"
#include "store_support.h"

#include <QDir>
#include <QFile>

inline QString write_picture(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// The store objects with a trash, as the main window makes them, and three covers with
// pictures and prices.
struct Collection {
    Store store;
    PictureTrash trash{store.conn()};
    int64_t name_id = 0;
    int64_t price_id = 0;
    std::vector<int64_t> covers;

    Collection() {
        store.im.use_trash(&trash);
        name_id = store.id_of(QStringLiteral("カバー名"));
        price_id = store.hm.add_header(QStringLiteral("価格"), HeaderType::NUMBER);
        store.hm.update_stats_display(price_id, true);
        int n = 0;
        for (const char* name : {"Mint", "Rose", "Sky"}) {
            const QString cover_name = QString::fromLatin1(name);
            const int64_t id = store.db.add_cover(Cover{}, {});
            const QString source = write_picture(cover_name + QStringLiteral("-source.png"),
                                                 QByteArray("picture of ") + name);
            const auto path = store.im.save_image(source, id, cover_name);
            store.db.update_cover(Cover{id, path});
            store.hm.set_multiple_field_values(
                id, {{name_id, cover_name}, {price_id, QString::number(1000 + 500 * n++)}});
            covers.push_back(id);
        }
    }

    QString picture_of(int64_t cover) const { return *store.db.get_cover(cover)->image_path; }
    QStringList dump() { return dump_store(store.conn()); }

    CollectionCommands covers_commands() {
        return CollectionCommands(store.db, store.hm, store.im);
    }
    void delete_cover(int64_t cover) { covers_commands().delete_cover(cover); }
};

inline int trash_size() {
    return static_cast<int>(QDir(QString::fromLatin1(PictureTrash::kTrashDir))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}
