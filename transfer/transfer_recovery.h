#pragma once
// What the program puts right at start-up, before anything opens the store, after a backup,
// restore, CSV export or import that a crash cut short.

// Rolls back a restore's swap left half done (see RestoreJournal), removes the pictures that
// an import which did not commit had copied (see ImportJournal), and removes the work folders
// and files that killed runs left in data/. Work that a live process holds is left alone. Says
// on standard output, one line each, what it did. Throws TransferError when a swap left half
// done cannot be rolled back: the collection is then in no state to be opened, and the journal
// and the previous files stay where the message says.
void recover_interrupted_transfers();
