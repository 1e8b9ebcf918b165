#pragma once
// The covers' pictures: copies kept in the image folder "data/images" under names made from the
// cover names. The operations report their own failures on standard output and never throw.

#include <QString>

#include <cstdint>
#include <optional>

class ImageManager {
public:
    // Makes the image folder with its missing parents. A failure is thrown as
    // std::filesystem::filesystem_error (a std::runtime_error naming the folder and the cause).
    ImageManager();

    // Copies the picture into the image folder under "{clean}{ext}" or "{clean}_{n}{ext}" and
    // returns the stored relative path, or nothing when the copy failed.
    std::optional<QString> save_image(const QString& source_path, int64_t cover_id,
                                      const QString& cover_name);

    // Replaces the cover's stored picture with a copy of the new one. The old picture is removed
    // only once the new copy is complete; when the new picture is the stored file itself the
    // stored path comes back unchanged.
    std::optional<QString> update_image(const std::optional<QString>& old_image_path,
                                        const QString& new_image_path, int64_t cover_id,
                                        const QString& cover_name);

    // Removes the file at the path when there is one; a missing entry is no failure.
    void delete_image(const QString& image_path);

    // The cover name reduced to letters, numbers, "_", "-" and "."; never empty.
    static QString _sanitize_filename(const QString& filename);

    QString image_dir;
};
