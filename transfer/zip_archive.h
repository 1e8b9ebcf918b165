#pragma once
// Zip archives through libzip: writing one entry by entry, and reading one back. Every failure
// is a TransferError naming the archive or entry and libzip's reason.

#include "transfer/transfer_support.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <vector>

struct zip;

class ZipWriter {
public:
    // Permission bits of a plain file, as an archive made on Unix records them.
    static constexpr uint32_t kFileMode = 0100644;

    // Starts a new archive at the path; an existing file there is replaced when close() ends
    // well (libzip writes to a temporary file of its own first).
    explicit ZipWriter(const QString& path);
    // Discards an archive that was not closed: nothing is written.
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds the file's content, read when close() writes the archive. `compress` deflates it;
    // pictures are compressed already and are stored as they are.
    void add_file(const QString& name, const QString& source_path, bool compress);
    // Adds bytes held in memory; `unix_mode` is the entry's recorded type and permission bits.
    void add_bytes(const QString& name, const QByteArray& bytes, bool compress,
                   uint32_t unix_mode = kFileMode);
    // Writes the archive. The report runs from 0 to 1000; cancelling leaves no archive.
    void close(const Progress& progress = {});

private:
    void set_entry_attributes(int64_t index, const QString& name, bool compress,
                              uint32_t unix_mode);
    [[noreturn]] void fail(const QString& what);

    zip* m_zip = nullptr;
    QString m_path;
    std::list<QByteArray> m_buffers; // kept alive until close() has read them
};

struct ZipEntry {
    int64_t index = 0;
    QString name;
    int64_t size = 0; // uncompressed
    bool is_directory = false;
    bool is_symlink = false;
    bool is_special = false; // a device, pipe or socket recorded by a Unix archiver
};

class ZipReader {
public:
    // Opens the archive read-only and checks its structure; a file that is no zip, or one cut
    // short, fails here.
    explicit ZipReader(const QString& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    std::vector<ZipEntry> entries() const;
    // Streams the entry's content to the sink in pieces. libzip checks the entry's CRC at its
    // end, so a damaged entry fails here.
    void read(const ZipEntry& entry, const std::function<void(const char*, int64_t)>& sink) const;
    // The whole content, refused when it is larger than `limit` bytes.
    QByteArray read_all(const ZipEntry& entry, int64_t limit) const;

private:
    zip* m_zip = nullptr;
    QString m_path;
};
