#pragma once
// What the program puts right at start-up, before anything opens the store, after a backup,
// restore, CSV export or import that a crash cut short.

// Rolls back a restore's swap left half done (see RestoreJournal), removes the pictures that
// an import which did not commit had copied (see ImportJournal), and removes the work folders
// and files that killed runs left in data/. Work that a live process holds is left alone. Says
// on standard output, one line each, what it did; never throws.
void recover_interrupted_transfers();
