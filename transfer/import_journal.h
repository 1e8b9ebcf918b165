#pragma once
// The journal of a CSV import: the stored paths of the pictures it copies into the image folder,
// each written down before the copy takes its name. The covers of an import are written in one
// transaction, so a crash leaves all of them in the store or none; at the next start the
// journal's pictures that no cover names are removed, so an import that did not commit leaves
// no copies behind.

#include <QString>
#include <QStringList>

class ImportJournal {
public:
    // Makes a new journal "data/.corvane-import-XXXXXX", locked while the import runs. Throws
    // TransferError when it cannot be made.
    ImportJournal();
    // Removes the journal: the import is over, committed or undone.
    ~ImportJournal();
    ImportJournal(const ImportJournal&) = delete;
    ImportJournal& operator=(const ImportJournal&) = delete;

    // Writes down a picture's stored path before the copy takes it; throws TransferError.
    void note(const QString& stored_path);

private:
    QString m_path;
    int m_fd = -1;
};

// At start-up, before the store is opened by anything else: for each journal that an import
// which died left in data/, removes the pictures it names that no cover refers to, then the
// journal. A journal whose store cannot be read stays for a later start. Gives a line for
// standard output per journal that removed pictures or had to stay.
QStringList clean_up_interrupted_imports();
