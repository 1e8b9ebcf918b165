// The covers' pictures in the image folder: naming, copying, the two-phase replacement and
// deleting, and the lines that report their failures. The file-system steps are in
// picture_files.

#include "modules/image_manager.h"

#include "modules/picture_trash.h"

#include "modules/diagnostics.h"
#include "modules/picture_files.h"
#include "modules/picture_paths.h"

#include <QDir>

#include <filesystem>
#include <functional>
#include <system_error>

namespace fs = std::filesystem;
using namespace picture_files;

namespace {

// ---- reporting ----

void report(const QString& prefix, const std::exception& error) {
    print_line(prefix + QString::fromLocal8Bit(error.what()));
}

void report_unknown(const QString& prefix) {
    print_line(prefix + QStringLiteral("unknown error"));
}

// Prints the failure line of the exception being handled and hands the caller its reason in
// words for the user: the file concerned and the system's reason.
void report_current(const QString& prefix, QString* reason) {
    QString text = QStringLiteral("unknown error");
    QString for_user = text;
    try {
        throw;
    } catch (const fs::filesystem_error& error) {
        text = QString::fromLocal8Bit(error.what());
        for_user = describe_file_error(error);
    } catch (const std::exception& error) {
        text = QString::fromLocal8Bit(error.what());
        for_user = text;
    } catch (...) {
    }
    print_line(prefix + text);
    if (reason)
        *reason = for_user;
}

const QString save_failed = QStringLiteral("画像の保存に失敗: ");
const QString update_failed = QStringLiteral("画像の更新に失敗: ");
const QString delete_failed = QStringLiteral("画像の削除に失敗: ");

bool is_same_file(const QString& first, const QString& second) {
    std::error_code error;
    return fs::equivalent(to_fs_path(first), to_fs_path(second), error);
}

// The name a picture takes from its cover's name: cleaned, and cut to fit the file system.
QString picture_stem(const QString& cover_name) {
    return fit_file_stem(ImageManager::_sanitize_filename(cover_name));
}

// A stored path is followed only into the image folder. Whatever it names elsewhere (a path
// with "..", an absolute path, a folder linked out of the image folder) is never removed or
// replaced; a line on standard error says so.
bool is_trusted(const QString& image_dir, const QString& stored_path) {
    if (resolves_inside(stored_path, image_dir))
        return true;
    print_error_line(QStringLiteral("画像フォルダーの外を指すため、そのままにしました: ") +
                     stored_path);
    return false;
}

// A stored picture that may be replaced: a path that is set, names an entry, and lies inside
// the image folder. A missing entry needs no care, so it is passed over without a line.
bool is_replaceable(const QString& image_dir, const std::optional<QString>& stored_path) {
    if (!stored_path || stored_path->isEmpty())
        return false;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(to_fs_path(*stored_path), error)))
        return resolves_inside(*stored_path, image_dir); // nothing there to protect
    return is_trusted(image_dir, *stored_path);
}

void restore_quietly(PictureTrash& trash, const TrashedPicture& picture) {
    try {
        trash.restore(picture);
    } catch (const std::exception& error) {
        print_line(QStringLiteral("画像を戻せません: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace

ImageManager::ImageManager() : image_dir(QStringLiteral("data/images")) {
    fs::create_directories(to_fs_path(image_dir));
    remove_staging_leftovers(to_fs_path(image_dir));
}

QString ImageManager::_sanitize_filename(const QString& filename) {
    return clean_file_name(filename);
}

// Storing a first picture is replacing no picture.
std::optional<QString> ImageManager::save_image(const QString& source_path, int64_t cover_id,
                                                const QString& cover_name) {
    return update_image(std::nullopt, source_path, cover_id, cover_name);
}

// The two phases with nothing between them: the new copy is complete before the old picture
// goes, and the new copy may take the old file's name.
std::optional<QString> ImageManager::update_image(const std::optional<QString>& old_image_path,
                                                  const QString& new_image_path, int64_t cover_id,
                                                  const QString& cover_name) {
    const std::optional<StagedImage> staged =
        stage_image(old_image_path, new_image_path, cover_id, cover_name);
    if (!staged || !place_staged_image(*staged))
        return std::nullopt;
    return staged->stored_path;
}

std::optional<QString>
ImageManager::save_image_noted(const QString& source_path, const QString& cover_name,
                               const std::function<void(const QString&)>& note) {
    const fs::path dir = to_fs_path(image_dir);
    fs::path staged;
    try {
        staged = stage_copy(source_path, dir);
    } catch (...) {
        report_current(save_failed, nullptr);
        return std::nullopt;
    }
    const QString clean = _sanitize_filename(cover_name);
    const QString ext = extension_of(source_path);
    for (;;) {
        QString name;
        try {
            name = free_file_name(dir, clean, ext);
        } catch (...) {
            remove_quietly(staged);
            report_current(save_failed, nullptr);
            return std::nullopt;
        }
        try {
            note(stored_relative_path(name));
        } catch (...) {
            remove_quietly(staged);
            throw;
        }
        try {
            if (take_name(staged, dir / to_fs_path(name)))
                return stored_relative_path(name);
        } catch (...) {
            remove_quietly(staged);
            report_current(save_failed, nullptr);
            return std::nullopt;
        }
    }
}

void ImageManager::delete_image(const QString& image_path) {
    try {
        const fs::path path = to_fs_path(image_path);
        if (entry_exists(path) && is_trusted(image_dir, image_path))
            remove_picture(path, image_path);
    } catch (const std::exception& error) {
        report(delete_failed, error);
    } catch (...) {
        report_unknown(delete_failed);
    }
}

std::optional<ImageManager::StagedImage>
ImageManager::stage_image(const std::optional<QString>& old_image_path,
                          const QString& new_image_path, int64_t /*cover_id*/,
                          const QString& cover_name, QString* error) {
    const bool has_old = is_replaceable(image_dir, old_image_path);
    if (has_old && is_same_file(*old_image_path, new_image_path))
        return StagedImage{*old_image_path, QString(), std::nullopt, false};

    fs::path staged;
    try {
        staged = stage_copy(new_image_path, to_fs_path(image_dir));
    } catch (...) {
        report_current(save_failed, error);
        return std::nullopt;
    }
    return name_staged_copy(has_old ? old_image_path : std::nullopt, staged,
                            extension_of(new_image_path), cover_name, error);
}

std::optional<ImageManager::StagedImage>
ImageManager::stage_image_data(const std::optional<QString>& old_image_path, const QByteArray& data,
                               const QString& extension, int64_t /*cover_id*/,
                               const QString& cover_name, QString* error) {
    const bool has_old = is_replaceable(image_dir, old_image_path);
    fs::path staged;
    try {
        staged = stage_file(to_fs_path(image_dir),
                            [&](const fs::path& candidate) { write_new_file(candidate, data); });
    } catch (...) {
        report_current(save_failed, error);
        return std::nullopt;
    }
    return name_staged_copy(has_old ? old_image_path : std::nullopt, staged, extension, cover_name,
                            error);
}

std::optional<ImageManager::StagedImage>
ImageManager::name_staged_copy(const std::optional<QString>& old_image_path,
                               const std::filesystem::path& staged, const QString& ext,
                               const QString& cover_name, QString* error) {
    const fs::path dir = to_fs_path(image_dir);
    // An old picture that could not be removed (a folder) fails here as in update_image.
    std::optional<fs::path> old_entry;
    try {
        if (old_image_path) {
            const fs::path old_path = to_fs_path(*old_image_path);
            if (fs::is_directory(fs::symlink_status(old_path)))
                fail("cannot remove", old_path, std::make_error_code(std::errc::is_a_directory));
            if (entry_exists(old_path))
                old_entry = old_path;
        }
    } catch (...) {
        remove_quietly(staged);
        report_current(update_failed, error);
        return std::nullopt;
    }

    try {
        const QString clean = picture_stem(cover_name);
        // A new name is taken at once, so a store write that commits the path always finds the
        // file there, whatever stops the process afterwards.
        if (const auto claimed = claim_free_name(dir, staged, clean, ext, old_entry))
            return StagedImage{stored_relative_path(*claimed), QString(), old_image_path, true};
        const QString name = free_file_name(dir, clean, ext, old_entry);
        return StagedImage{stored_relative_path(name), from_fs_path(staged), old_image_path, false};
    } catch (...) {
        remove_quietly(staged);
        report_current(save_failed, error);
    }
    return std::nullopt;
}

QString ImageManager::stored_relative_path(const QString& name) const {
    return QDir::toNativeSeparators(image_dir + QLatin1Char('/') + name);
}

bool ImageManager::place_staged_image(const StagedImage& staged, QString* error) {
    if (staged.placed) {
        remove_replaced_picture(staged);
        return true;
    }
    if (staged.staging_path.isEmpty())
        return true; // the stored picture itself, already in place
    const fs::path copy = to_fs_path(staged.staging_path);
    const fs::path target = to_fs_path(staged.stored_path);
    const bool replaces_old =
        staged.replaced_path && is_same_entry(to_fs_path(*staged.replaced_path), target);
    std::optional<TrashedPicture> trashed;
    try {
        // Only the old picture may be replaced; any other entry that took the name stays.
        if (!replaces_old && entry_exists(target))
            fail("cannot place file", target, std::make_error_code(std::errc::file_exists));
        // With a trash the old picture waits there, so that undo can put it back.
        if (replaces_old && m_trash != nullptr)
            trashed = m_trash->put(*staged.replaced_path);
        fs::rename(copy, target);
    } catch (...) {
        if (trashed)
            restore_quietly(*m_trash, *trashed);
        remove_quietly(copy);
        report_current(save_failed, error);
        return false;
    }
    if (!replaces_old)
        remove_replaced_picture(staged);
    return true;
}

// The new picture is in place; an old file that resists removal only costs space.
void ImageManager::remove_replaced_picture(const StagedImage& staged) {
    if (!staged.replaced_path)
        return;
    try {
        const fs::path old_path = to_fs_path(*staged.replaced_path);
        if (entry_exists(old_path) && !is_same_entry(old_path, to_fs_path(staged.stored_path)))
            remove_picture(old_path, *staged.replaced_path);
    } catch (...) {
        report_current(update_failed, nullptr);
    }
}

void ImageManager::remove_picture(const fs::path& path, const QString& stored_path) {
    if (m_trash != nullptr)
        m_trash->put(stored_path);
    else
        remove_entry(path);
}

void ImageManager::discard_staged_image(const StagedImage& staged) {
    if (staged.placed)
        remove_quietly(to_fs_path(staged.stored_path)); // the fresh copy, never the old picture
    else if (!staged.staging_path.isEmpty())
        remove_quietly(to_fs_path(staged.staging_path));
}
