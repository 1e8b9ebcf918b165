#pragma once
// Writing a recorded changeset back into the store with the connection's own statements.

#include "modules/sqlite_connection.h"

#include <QByteArray>

// Makes each change of the changeset (SQLite's session format) as SQLite's changeset apply
// would, inside the caller's transaction: an inserted row must not exist yet, a deleted row must
// hold the old values, an updated row the old values of the columns the change sets. A change
// that a constraint holds up (a unique name or value row still held by a row that another change
// takes away) is tried again once the others are made, as SQLite does.
// Throws StepRefused (modules/store_changes.h) when a row is not as the change expects or a
// constraint still stands in the way, StoreError for any other failure; the caller rolls back.
//
// SQLite's own apply turns PRAGMA defer_foreign_keys on and off around its work, which makes
// every statement the connection has prepared prepare again on its next use (everything the
// window reads after an undo), and it prepares its statements anew on every call. These
// statements are kept with the connection's others. The connection does not enforce foreign
// keys, so deferring them changes nothing here.
void apply_changeset_rows(sql::Connection& conn, const QByteArray& changeset);
