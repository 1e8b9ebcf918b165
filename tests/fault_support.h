#pragma once
// Faults made on purpose: a small tmpfs that can be filled or made read-only, a child process
// that is this test program run again, and the store read back whole for comparing.

#include "sql_support.h"

#include "modules/database.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

// A tmpfs of a given size mounted on a fresh folder for one test case. Mounting needs root
// (CAP_SYS_ADMIN); where it fails, skip_reason() says why and the case should QSKIP.
class TmpfsMount {
public:
    explicit TmpfsMount(qint64 size_bytes) {
        if (!m_folder.isValid()) {
            m_reason = QStringLiteral("cannot make a folder to mount on");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(size_bytes) + ",mode=0777";
        if (::mount("tmpfs", QFile::encodeName(m_folder.path()).constData(), "tmpfs", 0,
                    options.constData()) != 0) {
            m_reason = QStringLiteral("cannot mount a tmpfs here (%1); this case needs root "
                                      "with CAP_SYS_ADMIN, as on CI")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
    }
    ~TmpfsMount() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return m_mounted; }
    QString skip_reason() const { return m_reason; }
    QString path() const { return m_folder.path(); }

    // Remounts read-only; fails (false) while a file on it is open for writing.
    bool remount_read_only() {
        return ::mount("tmpfs", QFile::encodeName(m_folder.path()).constData(), "tmpfs",
                       MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
    QString m_reason;
};

inline qint64 free_bytes(const QString& folder) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

// Fills the file system of `path`'s folder with the file `path` until at most `leave` bytes
// stay free. Returns false when it could not write at all.
inline bool fill_disk(const QString& path, qint64 leave) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    const std::vector<char> block(65536, 'x');
    for (;;) {
        const qint64 over = free_bytes(folder) - leave;
        if (over <= 0)
            break;
        const size_t chunk = over >= 65536 ? 65536 : 4096;
        if (::write(fd, block.data(), chunk) <= 0)
            break; // ENOSPC: full
    }
    ::close(fd);
    return true;
}

// Runs this test program again with the given arguments in `folder` and waits for it.
struct ChildRun {
    int exit_code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QStringList out;
    QStringList err;
};

inline QStringList text_lines(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The lines a child reported on purpose: they begin with "@@ ", which is taken off.
inline QStringList reports(const QStringList& out) {
    QStringList result;
    for (const QString& line : out)
        if (line.startsWith(QStringLiteral("@@ ")))
            result << line.mid(3);
    return result;
}

inline ChildRun run_self(const QStringList& arguments, const QString& folder, int timeout_ms) {
    QProcess child;
    child.setWorkingDirectory(folder);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    ChildRun run;
    if (!child.waitForStarted(30000))
        return run;
    child.closeWriteChannel();
    if (!child.waitForFinished(timeout_ms)) {
        child.kill();
        child.waitForFinished();
    }
    run.exit_code = child.exitCode();
    run.status = child.exitStatus();
    run.out = text_lines(child.readAllStandardOutput());
    run.err = text_lines(child.readAllStandardError());
    return run;
}

// Message-box text on one line: a reported box survives the trip through a pipe.
inline QString escaped(QString text) {
    return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

inline QString unescaped(const QString& text) {
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            ++i;
            result += text[i] == QLatin1Char('n') ? QLatin1Char('\n') : text[i];
        } else {
            result += text[i];
        }
    }
    return result;
}

// ---- the store read back whole ----

struct CoverView {
    qint64 id = 0;
    QString name;
    QString count;
    QString image_path;
    QByteArray picture; // the file's bytes; empty when there is no file
    bool operator==(const CoverView& other) const {
        return id == other.id && name == other.name && count == other.count &&
               image_path == other.image_path && picture == other.picture;
    }
};

inline QString describe(const CoverView& cover) {
    return QStringLiteral("#%1 %2 count=%3 path=%4 picture=%5 bytes")
        .arg(cover.id)
        .arg(cover.name, cover.count, cover.image_path)
        .arg(cover.picture.size());
}

struct StoreView {
    QString integrity;
    QList<CoverView> covers; // in cover order
    QStringList headers;     // in header order
    QStringList settings;    // "key|value"
    QStringList image_files; // every entry of data/images
    QStringList data_files;  // every entry of data

    CoverView cover_named(const QString& name) const {
        for (const CoverView& cover : covers)
            if (cover.name == name)
                return cover;
        return {};
    }
    QStringList names() const {
        QStringList result;
        for (const CoverView& cover : covers)
            result << cover.name;
        return result;
    }
};

inline QStringList folder_entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Reads the store below `folder` through a connection of its own (which also finishes what a
// write cut short left behind, as any later opening would).
inline StoreView read_store(const QString& folder) {
    StoreView view;
    const QDir dir(folder);
    sql::Connection conn(dir.filePath(QStringLiteral("data/database.db")).toStdString(),
                         sql::OPEN_READWRITE);
    conn.setBusyTimeout(Database::kBusyTimeoutMs);
    view.integrity = rows(conn, QStringLiteral("PRAGMA integrity_check")).join(QLatin1Char('\n'));
    view.headers = rows(conn, QStringLiteral("SELECT name FROM table_headers "
                                             "ORDER BY display_order, id"));
    if (table_exists(conn, "settings"))
        view.settings = rows(conn, QStringLiteral("SELECT key, value FROM settings ORDER BY key"));
    sql::Statement query(conn, "SELECT c.id, "
                               "(SELECT f.value FROM cover_fields f JOIN table_headers h "
                               " ON h.id = f.header_id WHERE f.cover_id = c.id "
                               " AND h.name = 'カバー名'), "
                               "(SELECT f.value FROM cover_fields f JOIN table_headers h "
                               " ON h.id = f.header_id WHERE f.cover_id = c.id "
                               " AND h.name = '使用中'), "
                               "c.image_path FROM covers c ORDER BY c.display_order, c.id");
    while (query.executeStep()) {
        CoverView cover;
        cover.id = query.getColumn(0).getInt64();
        cover.name = QString::fromStdString(query.getColumn(1).getString());
        cover.count = QString::fromStdString(query.getColumn(2).getString());
        cover.image_path = QString::fromStdString(query.getColumn(3).getString());
        if (!cover.image_path.isEmpty())
            cover.picture = file_bytes(dir.filePath(cover.image_path));
        view.covers << cover;
    }
    view.image_files = folder_entries(dir.filePath(QStringLiteral("data/images")));
    view.data_files = folder_entries(dir.filePath(QStringLiteral("data")));
    return view;
}
