// The user's commands on the collection as single store operations (see collection_commands.h).

#include "modules/collection_commands.h"

#include "modules/diagnostics.h"
#include "modules/sqlite_connection.h"

#include <algorithm>

namespace {

// A stored path that names a picture; an empty one names none.
std::optional<QString> picture_path(const std::optional<Cover>& cover) {
    // No cover, a NULL path and an empty path all come back as nullopt, so callers need a single
    // test before they touch a picture file.
    if (!cover || !cover->image_path || cover->image_path->isEmpty())
        return std::nullopt;
    return cover->image_path;
}

// A header without an entry and an entry that holds no value give the same nullopt; the records
// built from this don't tell the two apart.
std::optional<QString> value_of(const FieldValues& values, int64_t header_id) {
    const auto found = values.find(header_id);
    return found == values.end() ? std::nullopt : found->second;
}

bool flag_of(const TableHeader& header, HeaderFlag flag) {
    switch (flag) {
    case HeaderFlag::Visible:
        return header.is_visible;
    case HeaderFlag::Statistics:
        return header.show_in_stats;
    case HeaderFlag::Filter:
        return header.use_in_filter;
    }
    // Reached only if flag holds none of the three enumerators. With no default case above, a
    // compiler can warn when a new flag is left out.
    return false;
}

} // namespace

CollectionCommands::CollectionCommands(Database& db, HeaderManager& headers, ImageManager& images)
    : m_db(db), m_headers(headers), m_images(images) {}

CoverSaved CollectionCommands::add_cover(const CoverEdit& edit, std::optional<int64_t>* made) {
    const int64_t cover_id = m_db.add_cover(Cover{}, {});
    // Handed out before the save, so a caller that catches an exception from save_cover still
    // knows which cover was made.
    if (made)
        *made = cover_id;
    CoverSaved saved = save_cover(cover_id, edit);
    saved.created = true;
    return saved;
}

// Collects the state before the edit, then lets write_cover do the writing. The old path and
// values have to be read first, because afterwards the store no longer holds them.
CoverSaved CollectionCommands::save_cover(int64_t cover_id, const CoverEdit& edit) {
    CoverSaved saved;
    saved.cover_id = cover_id;
    const std::optional<Cover> cover = m_db.get_cover(cover_id);
    if (!cover)
        throw StoreError("no cover with id " + std::to_string(cover_id));
    saved.old_image_path = picture_path(cover);
    // Starts out equal to the old path and changes only once a picture is in place or removed. An
    // edit that leaves the picture alone, or whose picture fails, therefore reports the same path
    // twice.
    saved.new_image_path = saved.old_image_path;
    // Only headers named in the edit are recorded. With 3="blue", 5="x" and 7="y" stored, setting
    // 3 to "red" and emptying 5 gives old values {3: blue, 5: x} and new values {3: red, 5: none};
    // 7 appears in neither.
    const FieldValues before = m_headers.get_all_field_values(cover_id);
    for (const auto& [header_id, value] : edit.values) {
        saved.old_values[header_id] = value_of(before, header_id);
        saved.new_values[header_id] = value;
    }
    // Runs after the loop over the set values, so a header listed in both ends up recorded as
    // empty. write_cover sets and removes in the same order, which keeps record and store in
    // agreement.
    for (const int64_t header_id : edit.emptied) {
        saved.old_values[header_id] = value_of(before, header_id);
        saved.new_values[header_id] = std::nullopt;
    }
    return write_cover(cover_id, edit, std::move(saved));
}

std::optional<ImageManager::StagedImage>
CollectionCommands::stage_picture(int64_t cover_id, const CoverEdit& edit,
                                  const std::optional<QString>& stored, QString* error) {
    // Only Data and File stage anything. For other kinds the result is nullopt, and write_cover
    // handles a staging that yields nothing the same way: the path stays and the field values are
    // still saved.
    if (edit.picture.kind == PictureChoice::Kind::Data)
        return m_images.stage_image_data(stored, edit.picture.data, QStringLiteral(".png"),
                                         cover_id, edit.cover_name, error);
    if (edit.picture.kind == PictureChoice::Kind::File)
        return m_images.stage_image(stored, edit.picture.file, cover_id, edit.cover_name, error);
    return std::nullopt;
}

// The picture is staged first; the path and the values go in one transaction, and a failure
// there drops the staged copy. Only after the commit is the copy put in place (or the removed
// picture deleted), so a failed write never costs the cover its stored picture.
CoverSaved CollectionCommands::write_cover(int64_t cover_id, const CoverEdit& edit,
                                           CoverSaved saved) {
    const std::optional<QString> stored = saved.old_image_path;
    const std::optional<ImageManager::StagedImage> picture =
        stage_picture(cover_id, edit, stored, &saved.picture_error);
    // True only when a picture is stored, so removing from a cover without one writes no path, and
    // *stored below always has a value. It excludes a staged picture, since stage_picture returns
    // nullopt for Remove.
    const bool removing = edit.picture.kind == PictureChoice::Kind::Remove && stored;
    try {
        write_transaction(m_db.conn(), [&] {
            if (picture)
                write_image_path(cover_id, picture->stored_path);
            else if (removing)
                write_image_path(cover_id, std::nullopt);
            m_headers.set_multiple_field_values(cover_id, edit.values);
            m_headers.remove_field_values(cover_id, edit.emptied);
        });
    } catch (...) {
        if (picture)
            m_images.discard_staged_image(*picture);
        throw;
    }
    if (picture)
        place_picture(cover_id, *picture, saved);
    if (removing) {
        // The row already has no path by now, so the record is cleared whatever the deletion
        // returns.
        m_images.delete_image(*stored);
        saved.new_image_path.reset();
    }
    return saved;
}

// The store names the staged copy already; when it cannot be put in place, the old picture is
// untouched and the cover gets its old path back.
void CollectionCommands::place_picture(int64_t cover_id, const ImageManager::StagedImage& picture,
                                       CoverSaved& saved) {
    if (m_images.place_staged_image(picture, &saved.picture_error)) {
        saved.new_image_path = picture.stored_path;
        return;
    }
    // The first transaction is committed, so the path needs a second one to go back. A failure
    // here is printed and not thrown: the field values are already saved, and the caller still
    // gets its record with picture_error.
    try {
        write_transaction(m_db.conn(), [&] { write_image_path(cover_id, saved.old_image_path); });
    } catch (const std::exception& error) {
        print_error_line(QString::fromUtf8(error.what()));
    }
}

// Opens no transaction of its own; callers wrap it in theirs. Without a path, the parameter is
// NULL, which clears the column. An id that matches no row changes nothing and raises no error.
void CollectionCommands::write_image_path(int64_t cover_id, const std::optional<QString>& path) {
    sql::Statement update(m_db.conn(), "UPDATE covers SET image_path = ? WHERE id = ?");
    if (path)
        update.bind(1, path->toStdString());
    else
        update.bind(1);
    update.bind(2, cover_id);
    update.exec();
}

CoverDeleted CollectionCommands::delete_cover(int64_t cover_id) {
    CoverDeleted deleted;
    deleted.cover_id = cover_id;
    std::optional<Cover> cover;
    // One unit: a failure keeps the cover together with its values.
    write_transaction(m_db.conn(), [&] {
        // The cover, its values and its position are read before the deletes, in the same
        // transaction, so the record describes exactly what is removed. A cover without a position
        // is recorded as -1.
        cover = m_db.get_cover(cover_id);
        deleted.values = m_headers.get_all_field_values(cover_id);
        deleted.position = m_db.cover_position(cover_id).value_or(-1);
        m_headers.delete_field_values(cover_id);
        m_db.delete_cover(cover_id);
    });
    // The picture goes once the rows are gone, so a delete that fails keeps it too.
    deleted.image_path = picture_path(cover);
    if (deleted.image_path)
        m_images.delete_image(*deleted.image_path);
    return deleted;
}

CoverMoved CollectionCommands::move_cover(int from_position, int to_position) {
    CoverMoved moved;
    moved.from_position = from_position;
    moved.to_position = to_position;
    moved.cover_id = m_db.update_display_order(from_position, to_position, &moved.order);
    // The requested target is replaced by the one update_display_order reports, so the record
    // holds the position from the move itself.
    moved.to_position = moved.order.to;
    return moved;
}

HeaderCommands::HeaderCommands(HeaderManager& headers) : m_headers(headers) {}

std::vector<int64_t> HeaderCommands::header_order() const {
    std::vector<int64_t> ids;
    for (const TableHeader& header : m_headers.get_headers())
        ids.push_back(*header.id);
    return ids;
}

HeaderCreated HeaderCommands::create_header(const QString& name, HeaderType type,
                                            const HeaderFlags& flags) {
    HeaderCreated created;
    write_transaction(m_headers.conn, [&] {
        const int64_t header_id = m_headers.add_header(name, type);
        m_headers.update_header_visibility(header_id, flags.is_visible);
        // The statistics flag is kept only for number headers: a header of another type asked for
        // with show_in_stats true is stored with false.
        m_headers.update_stats_display(header_id,
                                       type == HeaderType::NUMBER && flags.show_in_stats);
        m_headers.update_filter_usage(header_id, flags.use_in_filter);
        // Read back inside the transaction; if the header isn't found, value() throws and the
        // creation fails as a whole.
        created.header = m_headers.get_header(header_id).value();
    });
    return created;
}

HeaderUpdated HeaderCommands::update_header(int64_t header_id, const QString& name, HeaderType type,
                                            const HeaderFlags& flags) {
    HeaderUpdated updated;
    write_transaction(m_headers.conn, [&] {
        // Both reads share the transaction with the update, and new_header comes from the store,
        // not from the arguments. An unknown id leaves old_header empty.
        updated.old_header = m_headers.get_header(header_id);
        m_headers.update_header_settings(header_id, name, type, flags.is_visible,
                                         flags.show_in_stats, flags.use_in_filter);
        updated.new_header = m_headers.get_header(header_id);
    });
    return updated;
}

HeaderDeleted HeaderCommands::delete_header(int64_t header_id) {
    HeaderDeleted deleted;
    write_transaction(m_headers.conn, [&] {
        // Header, values and order are taken before the delete, since they can't be read
        // afterwards.
        deleted.header = m_headers.get_header(header_id);
        deleted.values = m_headers.get_header_values(header_id);
        deleted.old_order = header_order();
        m_headers.delete_header(header_id);
        deleted.new_order = header_order();
    });
    // Judged from the header as read before the delete, so an unknown id and a system header both
    // report false.
    deleted.deleted = deleted.header && !deleted.header->is_system;
    if (!deleted.deleted)
        deleted.values.clear(); // a system header keeps its values
    return deleted;
}

HeaderFlagSet HeaderCommands::set_header_flag(int64_t header_id, HeaderFlag flag, bool value) {
    // Both values start as false and keep that if the header doesn't exist.
    HeaderFlagSet set{header_id, flag, false, false};
    write_transaction(m_headers.conn, [&] {
        if (const auto before = m_headers.get_header(header_id))
            set.old_value = flag_of(*before, flag);
        switch (flag) {
        case HeaderFlag::Visible:
            m_headers.update_header_visibility(header_id, value);
            break;
        case HeaderFlag::Statistics:
            m_headers.update_stats_display(header_id, value);
            break;
        case HeaderFlag::Filter:
            m_headers.update_filter_usage(header_id, value);
            break;
        }
        // The flag is read again after the write, so new_value shows what the store holds even
        // where that differs from the requested value.
        if (const auto after = m_headers.get_header(header_id))
            set.new_value = flag_of(*after, flag);
    });
    return set;
}

HeadersReordered HeaderCommands::reorder_headers(int64_t header_id, int64_t new_order) {
    HeadersReordered reordered;
    reordered.header_id = header_id;
    write_transaction(m_headers.conn, [&] {
        reordered.old_order = header_order();
        if (const auto before = m_headers.get_header(header_id))
            reordered.old_order_value = before->display_order;
        m_headers.update_header_order(header_id, new_order);
        // This is the value asked for, while the two id lists show the actual sequence before and
        // after the move.
        reordered.new_order_value = new_order;
        reordered.new_order = header_order();
    });
    return reordered;
}
