#pragma once
// The user's commands on the collection, each one operation of the store: it runs its own
// transaction, does its picture work in the order that never leaves half of a change behind
// (a new picture is staged before the rows change and put in place after they commit; a removed
// picture goes after the commit), raises the store's error on failure, and returns what it
// changed: ids, old and new values, old and new order, picture paths. The windows ask, call one
// of these and report.

#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "modules/image_manager.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

// What a save does with the cover's picture.
struct PictureChoice {
    enum class Kind { Keep, File, Data, Remove };
    Kind kind = Kind::Keep;
    QString file;    // Kind::File: the chosen picture file
    QByteArray data; // Kind::Data: a picture that exists only as bytes, stored as PNG
};

// A cover as the editor hands it over.
struct CoverEdit {
    std::map<int64_t, QString> values; // header id -> value, for every non-empty input
    std::vector<int64_t> emptied;      // headers whose input is empty: their values go
    QString cover_name;                // names the picture file
    PictureChoice picture;
};

// What adding or saving a cover changed.
struct CoverSaved {
    int64_t cover_id = 0;
    bool created = false; // the cover row was made by this command
    // Of every header the edit wrote or emptied: the value before and after (none: no value).
    std::map<int64_t, std::optional<QString>> old_values;
    std::map<int64_t, std::optional<QString>> new_values;
    std::optional<QString> old_image_path; // as stored before
    std::optional<QString> new_image_path; // as stored after
    // Why the new picture was not stored; the values are saved all the same. Empty when it was.
    QString picture_error;
};

struct CoverDeleted {
    int64_t cover_id = 0;
    int position = -1; // its row in the cover order; -1 when there was no such cover
    FieldValues values;
    std::optional<QString> image_path; // the picture the cover had
};

// The other covers keep their order among themselves.
struct CoverMoved {
    int64_t cover_id = 0;
    int from_position = 0;
    int to_position = 0; // where it stands now
    // How the store made the move, for taking it back without its recorded rows.
    OrderMove order;
};

// The flags the header form sets.
struct HeaderFlags {
    bool is_visible = true;
    bool show_in_stats = false;
    bool use_in_filter = false;
};

enum class HeaderFlag { Visible, Statistics, Filter };

struct HeaderCreated {
    TableHeader header; // as stored, with its id and order value
};

// Absent records: no header had that id, and nothing changed.
struct HeaderUpdated {
    std::optional<TableHeader> old_header; // all ten fields, as stored before
    std::optional<TableHeader> new_header; // and after
};

struct HeaderDeleted {
    std::optional<TableHeader> header;           // as stored before; absent when there was none
    bool deleted = false;                        // false for a system header, which stays
    std::unordered_map<int64_t, QString> values; // its non-null values, by cover id
    std::vector<int64_t> old_order;              // header ids in order, before
    std::vector<int64_t> new_order;              // and after
};

struct HeaderFlagSet {
    int64_t header_id = 0;
    HeaderFlag flag = HeaderFlag::Visible;
    bool old_value = false;
    bool new_value = false;
};

struct HeadersReordered {
    int64_t header_id = 0;
    int64_t old_order_value = 0;
    int64_t new_order_value = 0;
    std::vector<int64_t> old_order; // header ids in order, before
    std::vector<int64_t> new_order; // and after
};

// The cover commands.
class CollectionCommands {
public:
    CollectionCommands(Database& db, HeaderManager& headers, ImageManager& images);

    // Adds a cover at the end of the order with its values and picture. The cover row commits
    // first and `made` receives its id at once: a failure after that leaves the cover, and the
    // next save writes to it instead of making a second one.
    CoverSaved add_cover(const CoverEdit& edit, std::optional<int64_t>* made = nullptr);
    // Writes the edited values and picture of a stored cover: the picture path and the values
    // in one transaction; the new picture is put in place, or the removed one deleted, after it
    // commits. A picture that cannot be put in place leaves the old path stored and is said in
    // picture_error.
    CoverSaved save_cover(int64_t cover_id, const CoverEdit& edit);
    // Deletes the cover with its values in one transaction; its picture goes after the commit.
    CoverDeleted delete_cover(int64_t cover_id);
    // Moves the cover at from_position to to_position of the cover order (a drop, or a move by
    // the keys). Positions out of range fail with StoreError.
    CoverMoved move_cover(int from_position, int to_position);

private:
    CoverSaved write_cover(int64_t cover_id, const CoverEdit& edit, CoverSaved saved);
    std::optional<ImageManager::StagedImage> stage_picture(int64_t cover_id, const CoverEdit& edit,
                                                           const std::optional<QString>& stored,
                                                           QString* error);
    void place_picture(int64_t cover_id, const ImageManager::StagedImage& picture,
                       CoverSaved& saved);
    void write_image_path(int64_t cover_id, const std::optional<QString>& path);
    Database& m_db;
    HeaderManager& m_headers;
    ImageManager& m_images;
};

// The header commands; they need the header catalogue alone.
class HeaderCommands {
public:
    explicit HeaderCommands(HeaderManager& headers);

    // A new header at the end of the order with the flags as shown, in one transaction. The
    // statistics flag is kept only for a number header.
    HeaderCreated create_header(const QString& name, HeaderType type, const HeaderFlags& flags);
    // Name, type and the three flags of one header, in one statement.
    HeaderUpdated update_header(int64_t header_id, const QString& name, HeaderType type,
                                const HeaderFlags& flags);
    // Deletes a header that is not a system header, with its values.
    HeaderDeleted delete_header(int64_t header_id);
    HeaderFlagSet set_header_flag(int64_t header_id, HeaderFlag flag, bool value);
    // Gives the header the order value `new_order`; the headers between move by one.
    HeadersReordered reorder_headers(int64_t header_id, int64_t new_order);

private:
    std::vector<int64_t> header_order() const;

    HeaderManager& m_headers;
};
