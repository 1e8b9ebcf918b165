#pragma once
// The picture trash "data/.trash": a picture that a change removes or replaces waits here, in a
// folder of its own beside a note of the path it came from, until no undo step can bring it
// back. Only pictures inside the image folder ever enter it, and a picture goes for good only
// when no cover records its path: one a cover still names (a run killed between moving it and
// committing the row) goes back instead.

#include "modules/sqlite_connection.h"

#include <QString>

#include <optional>
#include <set>
#include <vector>

// A picture waiting in the trash.
struct TrashedPicture {
    QString stored_path; // the path the cover records, exactly as it records it
    QString folder;      // its own folder in the trash
    bool operator==(const TrashedPicture&) const = default;
};

class PictureTrash {
public:
    static constexpr const char* kTrashDir = "data/.trash";

    // The trash folder is made at the first picture put into it, and locked from then on, so
    // that a second Corvane on the same collection never empties this one's trash.
    explicit PictureTrash(sql::Connection& conn);
    ~PictureTrash();
    PictureTrash(const PictureTrash&) = delete;
    PictureTrash& operator=(const PictureTrash&) = delete;

    // Moves the picture at the stored path into the trash. Nothing when no file stands there or
    // the path leads outside the image folder. Throws std::runtime_error naming the file when
    // the move fails; the picture then stays where it was.
    std::optional<TrashedPicture> put(const QString& stored_path);

    // Moves the picture back to its exact path, making the path's folder when it is missing.
    // Throws std::runtime_error when another file took the path or the move fails.
    void restore(const TrashedPicture& picture);

    // Deletes the picture for good, unless a cover records its path and nothing stands there:
    // then it goes back. A picture the store cannot be asked about stays in the trash.
    void purge(const TrashedPicture& picture);

    // purge for every entry of the trash, and the empty folder removed: at a normal end, and at
    // start for a trash that a killed run left. While another live Corvane holds the trash, only
    // the entries this one put there.
    void purge_all();

    // While noting, every picture put into the trash is also kept in a list, so that the change
    // being recorded knows what it moved.
    void start_noting();
    std::vector<TrashedPicture> take_noted();

    // The entries waiting now, in no particular order.
    std::vector<TrashedPicture> entries() const;

private:
    bool is_referenced(const QString& stored_path) const;
    bool take_lock();
    void release_lock();
    // Removes the trash folder once nothing waits in it, unless another live run shares it.
    void remove_if_empty();

    sql::Connection& m_conn;
    int m_lock = -1;         // the trash folder, locked; -1 while not held
    std::set<QString> m_own; // the entries this run put there
    bool m_noting = false;
    std::vector<TrashedPicture> m_noted;
};
