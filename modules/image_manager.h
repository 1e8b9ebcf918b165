#pragma once
// The covers' pictures: copies kept in the image folder "data/images" under names made from the
// cover names. The operations report their own failures on standard output and never throw.
// A stored path is trusted only inside the image folder: a picture it names elsewhere (through
// "..", an absolute path or a linked folder) is never removed or replaced, and a line on
// standard error says which path was left alone.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

class PictureTrash;

class ImageManager {
public:
    // Makes the image folder with its missing parents and removes the hidden staging copies
    // (".~copy-N") that a save cut short left there; nothing of any other name. A failure to
    // make the folder is thrown as std::filesystem::filesystem_error (a std::runtime_error
    // naming the folder and the cause).
    ImageManager();

    // Copies the picture into the image folder under "{clean}{ext}" or "{clean}_{n}{ext}" and
    // returns the stored relative path, or nothing when the copy failed. {clean} is the cleaned
    // cover name cut to at most 200 bytes, so that a long name still fits the file system.
    std::optional<QString> save_image(const QString& source_path, int64_t cover_id,
                                      const QString& cover_name);

    // Replaces the cover's stored picture with a copy of the new one. The old picture is removed
    // only once the new copy is complete; when the new picture is the stored file itself the
    // stored path comes back unchanged.
    std::optional<QString> update_image(const std::optional<QString>& old_image_path,
                                        const QString& new_image_path, int64_t cover_id,
                                        const QString& cover_name);

    // As save_image, for a caller that must find its copies again after a crash (an import):
    // `note` receives the stored path before the copy takes that name, while the copy still
    // waits under a staging name that the next start removes. The copy never replaces an entry.
    // A failure of `note` is passed on, with the copy removed; any other failure is printed as
    // save_image prints it and gives nothing.
    std::optional<QString> save_image_noted(const QString& source_path, const QString& cover_name,
                                            const std::function<void(const QString&)>& note);

    // Removes the file at the path when there is one inside the image folder; a missing entry
    // is no failure.
    void delete_image(const QString& image_path);

    // A replacement made in two phases around a store write, so that a write that fails never
    // costs the cover its stored picture.
    struct StagedImage {
        QString stored_path;  // the relative path the cover records
        QString staging_path; // the hidden copy still to be put in place; empty when none
        std::optional<QString> replaced_path; // the picture it replaces, if any
        bool placed = false;                  // the copy stands under stored_path already
    };

    // First phase, before the store records the path: copies the new picture under a hidden
    // staging name and chooses the name it will take exactly as update_image would (the old
    // picture's name counts as free). A name other than the old picture's is taken at once, so
    // the path the store commits always names a file; the old picture's own name is taken only
    // by place_staged_image. The old picture is not touched. Picking the stored file itself
    // again gives the stored path and copies nothing. On failure prints the line update_image
    // would print, leaves nothing behind and returns nothing; `error` then holds the reason.
    std::optional<StagedImage> stage_image(const std::optional<QString>& old_image_path,
                                           const QString& new_image_path, int64_t cover_id,
                                           const QString& cover_name, QString* error = nullptr);

    // As stage_image, for a picture that exists only as bytes (one pasted from the clipboard):
    // the bytes are written once, straight into the hidden staging file, and the name takes
    // `extension` (".png"). On failure prints "画像の保存に失敗: {error}" and returns nothing.
    std::optional<StagedImage> stage_image_data(const std::optional<QString>& old_image_path,
                                                const QByteArray& data, const QString& extension,
                                                int64_t cover_id, const QString& cover_name,
                                                QString* error = nullptr);

    // Second phase, once the store has committed the path: puts a copy still under its staging
    // name in place (which atomically replaces the old picture when it has that name) and then
    // removes the old picture when its path differs. False when the copy could not be put in
    // place: the failure is printed, `error` holds the reason, the copy is gone and the old
    // picture untouched. Every `error` names the file concerned and the system's reason.
    bool place_staged_image(const StagedImage& staged, QString* error = nullptr);

    // Drops the copy of a replacement whose store write failed; the old picture stays.
    void discard_staged_image(const StagedImage& staged);

    // From now on a picture removed or replaced goes into the trash instead of being deleted,
    // so that undo can bring it back; nullptr deletes again.
    void use_trash(PictureTrash* trash) { m_trash = trash; }

    // The cover name reduced to letters, numbers, "_", "-" and "."; never empty.
    static QString _sanitize_filename(const QString& filename);

    QString image_dir;

private:
    // Removes the picture for good, or moves it into the trash when there is one; throws.
    void remove_picture(const std::filesystem::path& path, const QString& stored_path);

    PictureTrash* m_trash = nullptr;
    QString stored_relative_path(const QString& name) const;
    // The naming half of a first phase: the staged copy takes its free name, or keeps its
    // staging name when that name is the old picture's own.
    std::optional<StagedImage> name_staged_copy(const std::optional<QString>& old_image_path,
                                                const std::filesystem::path& staged,
                                                const QString& ext, const QString& cover_name,
                                                QString* error);
    void remove_replaced_picture(const StagedImage& staged);
};
