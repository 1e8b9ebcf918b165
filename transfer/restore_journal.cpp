// The journal of a restore's swap, and its roll back after a failure or at the next start.
#include "transfer/restore_journal.h"

#include "modules/database.h"
#include "transfer/transfer_faults.h"
#include "transfer/transfer_support.h"
#include "transfer/work_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Swaps a restored collection in by renaming files, and puts the old one back if the swap does not
// finish. swap_moves lists the renames, the RestoreJournal constructor writes them to disk and
// make_moves carries them out, so the journal has to be built before make_moves runs. The journal
// holds no progress: roll_back works out from the files present which renames took place. At
// start-up roll_back_interrupted_restore reads the journal back and uses the same roll_back. The
// journal's lock tells a swap still running from one cut short.
const QString kJournalPath = QStringLiteral("data/.corvane-restore.journal");
const QString kFormat = QStringLiteral("corvane-restore-journal");
const QString kStore = QString::fromLatin1(Database::kDatabasePath);
const QString kImages = QStringLiteral("data/images");
// The files SQLite keeps beside a store while it writes.
const char* const kStoreCompanions[] = {"-journal", "-wal", "-shm"};

// encodeName gives the bytes Qt itself uses for a file name, so QFile and std::filesystem reach
// the same file.
fs::path to_fs(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

// A dangling link counts as an entry too.
bool entry_exists(const QString& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(to_fs(path), error));
}

QString system_text(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message().c_str());
}

struct JournalContent {
    QString staging;
    std::vector<FileMove> moves;
};

// The array keeps the moves in the order they are made, which roll_back relies on when it walks
// them backwards.
QByteArray journal_bytes(const JournalContent& content) {
    QJsonArray moves;
    for (const FileMove& move : content.moves)
        moves.append(
            QJsonObject{{QStringLiteral("from"), move.from}, {QStringLiteral("to"), move.to}});
    const QJsonObject root{{QStringLiteral("format"), kFormat},
                           {QStringLiteral("staging"), content.staging},
                           {QStringLiteral("moves"), moves}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// The only paths a swap moves: a journal naming any other (a damaged or foreign file) is not
// followed, so that nothing outside data/ is ever renamed.
QSet<QString> swap_paths(const QString& staging) {
    // Paths are compared as plain text, so the same file spelled another way, such as with "./" in
    // front, is refused.
    QSet<QString> paths = {kImages, staging + QStringLiteral("/database.db"),
                           staging + QStringLiteral("/images"),
                           staging + QStringLiteral("/previous/images")};
    // The empty suffix stands for the store itself. The suffixes have to match those in
    // swap_moves: one added there alone would make parse_journal refuse the journal.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        paths.insert(kStore + QLatin1String(suffix));
        paths.insert(staging + QStringLiteral("/previous/database.db") + QLatin1String(suffix));
    }
    return paths;
}

// A name must follow the prefix and hold no further slash, so data/.corvane-restore-ab passes
// while data/.corvane-restore-ab/../x does not. A link is refused because the paths below it would
// lead elsewhere.
bool is_staging_folder(const QString& staging) {
    const QString prefix = QStringLiteral("data/.corvane-restore-");
    return staging.startsWith(prefix) && staging.size() > prefix.size() &&
           staging.indexOf(QLatin1Char('/'), prefix.size()) < 0 && !QFileInfo(staging).isSymLink();
}

std::optional<JournalContent> parse_journal(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    const QJsonObject root = document.object();
    if (error.error != QJsonParseError::NoError ||
        root.value(QStringLiteral("format")).toString() != kFormat)
        return std::nullopt;
    JournalContent content;
    // A missing or non-string value reads as an empty string, which fails the prefix test. The
    // same goes for from and to below, where an empty path is not among the allowed ones.
    content.staging = root.value(QStringLiteral("staging")).toString();
    if (!is_staging_folder(content.staging))
        return std::nullopt;
    const QSet<QString> allowed = swap_paths(content.staging);
    for (const QJsonValue& value : root.value(QStringLiteral("moves")).toArray()) {
        const QJsonObject move = value.toObject();
        content.moves.push_back(FileMove{move.value(QStringLiteral("from")).toString(),
                                         move.value(QStringLiteral("to")).toString()});
        // One bad move rejects the whole journal, since undoing part of the list could leave the
        // collection mixed.
        if (!allowed.contains(content.moves.back().from) ||
            !allowed.contains(content.moves.back().to))
            return std::nullopt;
    }
    return content;
}

void write_synced(const QString& path, const QByteArray& bytes) {
    // The conditions run in order: flush hands Qt's own buffer to the system, then fsync sends it
    // to disk. The other way round, fsync could miss bytes still in the buffer.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        throw TransferError(
            QStringLiteral("%1 に書き込めません: %2").arg(path, file.errorString()));
}

// The journal files of the store now at data/database.db, a restored store being taken out:
// played into the previous store they would spoil it.
void discard_store_companions() {
    for (const char* suffix : kStoreCompanions) {
        const QString companion = kStore + QLatin1String(suffix);
        std::error_code error;
        // A companion that is not there is no error: fs::remove returns false and leaves the error
        // code clear.
        fs::remove(to_fs(companion), error);
        if (error)
            throw TransferError(
                QStringLiteral("%1 を削除できません: %2").arg(companion, system_text(error)));
    }
}

// The step a move completes, for the fault hook.
const char* step_after(const FileMove& move) {
    if (move.from == kStore)
        return "restore.store-moved-aside";
    if (move.from == kImages)
        return "restore.pictures-moved-aside";
    if (move.to == kStore)
        return "restore.store-moved-in";
    if (move.to == kImages)
        return "restore.pictures-moved-in";
    // What matches none of the four is the move of a file beside the store, such as its -wal.
    return "restore.store-journal-moved-aside";
}

// A move is done when its source is gone and its target is there.
bool is_done(const FileMove& move, const std::function<bool(const QString&)>& exists) {
    // The existence test is passed in so that roll_back can ask the disk and roll_back_problem its
    // own set of names, with one rule for both.
    return !exists(move.from) && exists(move.to);
}

// Why undoing the done moves would not give back the state before the swap (every source where
// it stood, nothing left where one was moved to unless a source stands there too), worked out on
// the entries present before anything is renamed; nothing when it would.
std::optional<QString> roll_back_problem(const std::vector<FileMove>& moves) {
    QSet<QString> present;
    for (const FileMove& move : moves)
        for (const QString& path : {move.from, move.to})
            if (entry_exists(path))
                present.insert(path);
    const auto exists = [&](const QString& path) { return present.contains(path); };
    // Backwards, as in roll_back: with both store moves done, the restored store occupies the
    // store path, so the older move looks undone until the newer one is taken back.
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        if (!is_done(*move, exists))
            continue;
        // Mirrors discard_store_companions. A -wal of the restored store would otherwise make the
        // earlier move of the old -wal look undone, as its source path would be taken.
        if (move->to == kStore)
            for (const char* suffix : kStoreCompanions)
                present.remove(kStore + QLatin1String(suffix));
        present.remove(move->to);
        present.insert(move->from);
    }
    QSet<QString> sources;
    for (const FileMove& move : moves)
        sources.insert(move.from);
    // A target that is also a source, such as the store path, may be present. Say the store was
    // moved aside and something then made a new one: that move no longer counts as done, the old
    // store still lies in "previous", and the second test reports it.
    for (const FileMove& move : moves) {
        if (!present.contains(move.from))
            return QStringLiteral("%1 がありません").arg(move.from);
        if (present.contains(move.to) && !sources.contains(move.to))
            return QStringLiteral("%1 を %2 に戻せません: そこには既に別のものがあります")
                .arg(move.to, move.from);
    }
    return std::nullopt;
}

} // namespace

std::vector<FileMove> swap_moves(const QString& staging_folder) {
    // swap_paths compares against relative paths, so an absolute one in the journal would be
    // refused at the next start.
    const QString staging = QDir::current().relativeFilePath(staging_folder);
    const QString previous = staging + QStringLiteral("/previous");
    std::vector<FileMove> moves;
    // Looks at the disk as it is now, so the list has to be made before any move.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString name = kStore + QLatin1String(suffix);
        if (entry_exists(name))
            moves.push_back(
                {name, previous + QStringLiteral("/database.db") + QLatin1String(suffix)});
    }
    if (entry_exists(kImages))
        moves.push_back({kImages, previous + QStringLiteral("/images")});
    // Listed without a look at the disk: if a staged entry is missing, make_moves fails on it,
    // with the current collection already moved aside.
    moves.push_back({staging + QStringLiteral("/database.db"), kStore});
    moves.push_back({staging + QStringLiteral("/images"), kImages});
    return moves;
}

// A throw leaves the earlier moves done; undoing them is left to roll_back. The "previous" folder
// has to exist already, as a rename creates no parent folders.
void make_moves(const std::vector<FileMove>& moves) {
    for (const FileMove& move : moves) {
        std::error_code error;
        fs::rename(to_fs(move.from), to_fs(move.to), error);
        if (error)
            throw TransferError(QStringLiteral("%1 を %2 に移せません: %3")
                                    .arg(move.from, move.to, system_text(error)));
        transfer_step(step_after(move));
    }
}

QString RestoreJournal::path() {
    return kJournalPath;
}

RestoreJournal::RestoreJournal(const QString& staging_folder, std::vector<FileMove> moves)
    : m_moves(std::move(moves)) {
    const QString written = QDir(staging_folder).filePath(QStringLiteral("restore.journal"));
    write_synced(written,
                 journal_bytes({QDir::current().relativeFilePath(staging_folder), m_moves}));
    // Locked before it takes its name: the lock stays with the file.
    m_lock = std::make_unique<WorkLock>(written);
    std::error_code error;
    // From this rename on a start-up can find the journal, by then complete and locked.
    fs::rename(to_fs(written), to_fs(kJournalPath), error);
    if (error)
        throw TransferError(
            QStringLiteral("%1 を作成できません: %2").arg(kJournalPath, system_text(error)));
}

// Defined here because the header merely declares WorkLock, and unique_ptr needs the full type to
// delete it. The journal file stays: without remove(), the next start finds it unlocked and rolls
// back.
RestoreJournal::~RestoreJournal() = default;

void RestoreJournal::remove() {
    std::error_code error;
    // The file goes before the lock. The other way round, a process starting in between would find
    // an unlocked journal and roll back a swap that stands.
    fs::remove(to_fs(kJournalPath), error);
    if (error)
        throw TransferError(
            QStringLiteral("%1 を削除できません: %2").arg(kJournalPath, system_text(error)));
    m_lock.reset();
}

void RestoreJournal::roll_back(const std::vector<FileMove>& moves) {
    // Checked in full before the first rename, so a hopeless roll back does not stop halfway with
    // the files spread over both places.
    if (const auto problem = roll_back_problem(moves))
        throw TransferError(*problem);
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        if (!is_done(*move, entry_exists))
            continue;
        // The old store's companions were listed earlier and so come back later, which means the
        // files deleted here are the restored store's. If a second run finds this move already
        // undone, it skips the deletion and leaves the returned companions alone.
        if (move->to == kStore)
            discard_store_companions();
        std::error_code error;
        fs::rename(to_fs(move->to), to_fs(move->from), error);
        if (error)
            throw TransferError(QStringLiteral("%1 を %2 に戻せません: %3")
                                    .arg(move->to, move->from, system_text(error)));
    }
}

std::optional<RestoreRecovery> roll_back_interrupted_restore() {
    if (!entry_exists(kJournalPath) || is_work_locked(kJournalPath))
        return std::nullopt;
    QFile file(kJournalPath);
    const std::optional<JournalContent> content =
        file.open(QIODevice::ReadOnly) ? parse_journal(file.readAll()) : std::nullopt;
    file.close();
    // A journal that cannot be opened and one that parse_journal refuses end alike: nothing is
    // moved and the file stays, so restore_is_pending remains true.
    if (!content)
        return RestoreRecovery{
            QStringLiteral("前回の復元の記録 %1 を読めないため、コレクションを開けません")
                .arg(kJournalPath),
            false};
    try {
        RestoreJournal::roll_back(content->moves);
        std::error_code error;
        // Removed last: after a crash just before this, the next start finds no move done, renames
        // nothing and comes here again.
        fs::remove(to_fs(kJournalPath), error);
        if (error)
            throw TransferError(
                QStringLiteral("%1 を削除できません: %2").arg(kJournalPath, system_text(error)));
    } catch (const TransferError& error) {
        return RestoreRecovery{
            QStringLiteral("前回の復元が途中で止まっていましたが、元に戻せないため、コレクションを"
                           "開けません: %1（復元前のファイルは %2 にあります）")
                .arg(error.reason(), content->staging),
            false};
    }
    return RestoreRecovery{
        QStringLiteral("前回の復元が途中で止まっていたため、復元前のコレクションに戻しました"),
        true};
}

bool restore_is_pending() {
    // Looks at the name alone, not at the lock or the contents, so a journal that cannot be read
    // counts too.
    return entry_exists(kJournalPath);
}
