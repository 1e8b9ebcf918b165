#pragma once
// The journal of a restore's swap: the renames that replace the collection with a restored one,
// written down in data/ before the first of them. A swap that is cut short, by a failure or by
// a crash, is rolled back: every rename already done is undone, newest first, and the
// collection from before the restore is back whole. The journal is removed only once the
// restored collection is open; from then on the restore stands.

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class WorkLock;

// One rename of the swap; both paths are relative to the working directory.
struct FileMove {
    QString from;
    QString to;
};

// The renames of a swap, in order: the current store with the files SQLite keeps beside it (a
// journal of its left in data/ would be played into the restored store) and the image folder
// go aside into "previous" of the staging folder, then the staged store and image folder take
// their places. Paths are relative to the working directory, as the journal keeps them.
std::vector<FileMove> swap_moves(const QString& staging_folder);

// Makes the moves in order, each reported to the fault hook once done; throws TransferError at
// the first that fails.
void make_moves(const std::vector<FileMove>& moves);

class RestoreJournal {
public:
    // "data/.corvane-restore.journal".
    static QString path();

    // Writes the journal of the moves (through a file in `staging_folder`, renamed into place,
    // so that it is never found half written) and holds its lock until remove() or the end of
    // the object. Throws TransferError when it cannot be written; nothing is moved then.
    RestoreJournal(const QString& staging_folder, std::vector<FileMove> moves);
    ~RestoreJournal();
    RestoreJournal(const RestoreJournal&) = delete;
    RestoreJournal& operator=(const RestoreJournal&) = delete;

    const std::vector<FileMove>& moves() const { return m_moves; }

    // The swap stands: the journal goes. Throws TransferError when it cannot be removed.
    void remove();

    // Undoes the moves that were done, newest first: a move is done when its source is gone and
    // its target is there. A move not done yet is passed over, so a roll back cut short can be
    // run again. The restored store's own journal files go before it, so that none is ever
    // played into the previous store. When undoing would not give back the state before the
    // swap (something else has taken a source's place), nothing is moved and TransferError says
    // why; the staging folder must then be kept.
    static void roll_back(const std::vector<FileMove>& moves);

private:
    std::vector<FileMove> m_moves;
    std::unique_ptr<WorkLock> m_lock;
};

// What the start-up found of a restore cut short.
struct RestoreRecovery {
    QString line;          // what was done, or why nothing could be
    bool finished = false; // false: the journal and the staging folder must stay, and the
                           // collection is in no state to be opened
};

// At start-up, before the store is opened: rolls back the swap of a restore that a crash cut
// short. Nothing when no journal is left, or when a live process holds it.
std::optional<RestoreRecovery> roll_back_interrupted_restore();

// True while a journal stands in data/: a swap is under way, or one cut short waits for the
// next start to be rolled back. Either way the collection may be half swapped.
bool restore_is_pending();
