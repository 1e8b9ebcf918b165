// Reading and writing zip archives through libzip.

#include "transfer/zip_archive.h"

#include <QFile>

#include <zip.h>

#include <memory>

namespace {

// The file type is the top four bits of a 16-bit Unix mode: 0100644 & 0170000 gives 0100000, a
// regular file.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kRegular = 0100000;
constexpr uint32_t kDirectory = 0040000;
constexpr uint32_t kSymlink = 0120000;
constexpr uint32_t kDosDirectory = 0x10;

// libzip's reason for an error code, in words for the user where we know it better.
QString reason_for(int code, const QString& libzip_text) {
    switch (code) {
    case ZIP_ER_NOZIP:
        return QStringLiteral("ZIP形式のファイルではありません");
    case ZIP_ER_INCONS:
        return QStringLiteral("ZIPファイルが壊れているか、途中で切れています");
    case ZIP_ER_NOENT:
        return QStringLiteral("ファイルが見つかりません");
    case ZIP_ER_CRC:
        return QStringLiteral("内容が壊れています（CRCが一致しません）");
    default:
        return libzip_text; // with the system's own reason, such as a full disk
    }
}

QString reason_for(zip_error_t* error) {
    return reason_for(zip_error_code_zip(error), QString::fromLocal8Bit(zip_error_strerror(error)));
}

// A failed zip_open() leaves no archive to ask, only a code, so a temporary error object is built
// around it. The text is copied into a QString before zip_error_fini() releases the object.
QString reason_for_code(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString reason = reason_for(&error);
    zip_error_fini(&error);
    return reason;
}

// Shared by the two callbacks of one close(): the progress callback sets the flag, the cancel
// callback passes it on to libzip.
struct CloseReport {
    const Progress* progress = nullptr;
    bool cancelled = false;
};

void on_close_progress(zip_t* /*archive*/, double fraction, void* state) {
    auto* report = static_cast<CloseReport*>(state);
    // Once cancelled, the report is not called again, even if libzip still announces progress.
    if (report->cancelled || !*report->progress)
        return;
    try {
        // libzip's fraction runs from 0 to 1, so 0.5 is reported as 500 of 1000.
        if (!(*report->progress)(static_cast<int64_t>(fraction * 1000), 1000))
            report->cancelled = true;
    } catch (...) {
        // An exception from the report thus ends in close() as TransferCancelled.
        report->cancelled = true; // nothing may leave a C callback
    }
}

// A value other than 0 makes zip_close() give up.
int on_close_cancel(zip_t* /*archive*/, void* state) {
    return static_cast<CloseReport*>(state)->cancelled ? 1 : 0;
}

// Lets a unique_ptr close the entry, also when the sink in read() throws.
struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

} // namespace

// ---- writing ----

ZipWriter::ZipWriter(const QString& path) : m_path(path) {
    int code = 0;
    // ZIP_TRUNCATE ignores what an existing archive holds, so its entries do not carry over.
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!m_zip)
        throw TransferError(
            QStringLiteral("%1 を作成できません: %2").arg(path, reason_for_code(code)));
}

ZipWriter::~ZipWriter() {
    // close() sets m_zip to null on both of its outcomes, so an archive is not released twice.
    if (m_zip)
        zip_discard(m_zip);
}

// Takes the archive's latest error, so call it before another libzip call can replace that.
void ZipWriter::fail(const QString& what) {
    throw TransferError(QStringLiteral("%1: %2").arg(what, reason_for(zip_get_error(m_zip))));
}

void ZipWriter::add_file(const QString& name, const QString& source_path, bool compress) {
    // 0 and -1 mean the whole file, from its start to its end. The source file must stay in place
    // until close() has read it.
    zip_source_t* source =
        zip_source_file(m_zip, QFile::encodeName(source_path).constData(), 0, -1);
    if (!source)
        fail(QStringLiteral("%1 を追加できません").arg(source_path));
    const zip_int64_t index =
        zip_file_add(m_zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    // The archive owns the source only once the add has worked; after a failure, such as a name
    // already present, it is still ours to free.
    if (index < 0) {
        zip_source_free(source);
        fail(QStringLiteral("%1 を追加できません").arg(name));
    }
    set_entry_attributes(index, name, compress, kFileMode);
}

void ZipWriter::add_bytes(const QString& name, const QByteArray& bytes, bool compress,
                          uint32_t unix_mode) {
    // libzip keeps just the pointer, and the last argument 0 tells it not to free the data. The
    // copy in m_buffers holds the bytes, whatever the caller does with its own array.
    const QByteArray& kept = m_buffers.emplace_back(bytes);
    zip_source_t* source =
        zip_source_buffer(m_zip, kept.constData(), static_cast<zip_uint64_t>(kept.size()), 0);
    if (!source)
        fail(QStringLiteral("%1 を追加できません").arg(name));
    const zip_int64_t index =
        zip_file_add(m_zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        fail(QStringLiteral("%1 を追加できません").arg(name));
    }
    set_entry_attributes(index, name, compress, unix_mode);
}

void ZipWriter::set_entry_attributes(int64_t index, const QString& name, bool compress,
                                     uint32_t unix_mode) {
    const auto entry = static_cast<zip_uint64_t>(index);
    // The Unix mode belongs in the upper 16 bits of the attributes: 0100644 is 0x81A4 and is
    // stored as 0x81A40000. ZipReader::entries() shifts it back.
    if (zip_set_file_compression(m_zip, entry, compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
        zip_file_set_external_attributes(m_zip, entry, 0, ZIP_OPSYS_UNIX, unix_mode << 16) != 0)
        fail(QStringLiteral("%1 を追加できません").arg(name));
}

void ZipWriter::close(const Progress& progress) {
    CloseReport report{&progress, false};
    // The step of 0.001 fits the scale of 1000. Both callbacks point at the local report, which is
    // valid because zip_close() runs within this function.
    zip_register_progress_callback_with_state(m_zip, 0.001, on_close_progress, nullptr, &report);
    zip_register_cancel_callback_with_state(m_zip, on_close_cancel, nullptr, &report);
    if (zip_close(m_zip) == 0) {
        // A successful zip_close() has freed the archive, so the pointer must not be used again.
        m_zip = nullptr;
        report_progress(progress, 1000, 1000);
        return;
    }
    const bool cancelled = report.cancelled;
    // Copied before zip_discard(), which frees the error along with the archive. A failed
    // zip_close() leaves the archive open, hence the discard.
    const QString reason = reason_for(zip_get_error(m_zip));
    zip_discard(m_zip);
    m_zip = nullptr;
    if (cancelled)
        throw TransferCancelled();
    throw TransferError(QStringLiteral("%1 を書き込めません: %2").arg(m_path, reason));
}

// ---- reading ----

ZipReader::ZipReader(const QString& path) : m_path(path) {
    int code = 0;
    // ZIP_CHECKCONS adds consistency checks at opening, and their failure gives the ZIP_ER_INCONS
    // text.
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!m_zip)
        throw TransferError(reason_for_code(code));
}

ZipReader::~ZipReader() {
    if (m_zip)
        zip_discard(m_zip);
}

std::vector<ZipEntry> ZipReader::entries() const {
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    std::vector<ZipEntry> entries;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(m_zip, index, 0, &stat) != 0)
            throw TransferError(reason_for(zip_get_error(m_zip)));
        ZipEntry entry;
        // read() opens the entry by this index, not by its name, so two entries with the same name
        // stay distinct.
        entry.index = i;
        // Names not marked as UTF-8 are read as the old DOS code page, as zip tools do.
        entry.name = QString::fromUtf8(stat.name);
        entry.size = static_cast<int64_t>(stat.size);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(m_zip, index, 0, &system, &attributes) != 0)
            throw TransferError(reason_for(zip_get_error(m_zip)));
        // By zip convention a trailing slash marks a folder, whatever system made the archive.
        entry.is_directory = entry.name.endsWith(QLatin1Char('/'));
        if (system == ZIP_OPSYS_UNIX) {
            const uint32_t type = (attributes >> 16) & kTypeMask;
            entry.is_symlink = type == kSymlink;
            entry.is_directory = entry.is_directory || type == kDirectory;
            // Type 0 means that the archiver recorded no file type; such an entry is not special.
            entry.is_special =
                type != 0 && type != kRegular && type != kDirectory && type != kSymlink;
        } else if (attributes & kDosDirectory) {
            entry.is_directory = true;
        }
        entries.push_back(entry);
    }
    return entries;
}

void ZipReader::read(const ZipEntry& entry,
                     const std::function<void(const char*, int64_t)>& sink) const {
    std::unique_ptr<zip_file_t, FileCloser> file(
        zip_fopen_index(m_zip, static_cast<zip_uint64_t>(entry.index), 0));
    if (!file)
        throw TransferError(QStringLiteral("%1 を読めません: %2")
                                .arg(entry.name, reason_for(zip_get_error(m_zip))));
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        // The buffer is reused for each piece, so a sink that keeps data must copy it.
        const zip_int64_t got =
            zip_fread(file.get(), buffer.data(), static_cast<zip_uint64_t>(buffer.size()));
        // A CRC mismatch shows only here, after the sink may have had every byte: content counts
        // as complete only once read() returns.
        if (got < 0)
            throw TransferError(QStringLiteral("%1 を読めません: %2")
                                    .arg(entry.name, reason_for(zip_file_get_error(file.get()))));
        if (got == 0)
            return;
        sink(buffer.constData(), got);
    }
}

QByteArray ZipReader::read_all(const ZipEntry& entry, int64_t limit) const {
    // Checked before reserve(), so that a huge declared size allocates nothing.
    if (entry.size > limit)
        throw TransferError(QStringLiteral("%1 が大きすぎます").arg(entry.name));
    QByteArray content;
    content.reserve(entry.size);
    read(entry, [&](const char* data, int64_t size) {
        // The declared size may be wrong, so the real bytes are counted too: with a limit of 100
        // and 70 bytes held, a piece of 40 is refused before it is appended.
        if (content.size() + size > limit)
            throw TransferError(QStringLiteral("%1 が大きすぎます").arg(entry.name));
        content.append(data, size);
    });
    return content;
}
