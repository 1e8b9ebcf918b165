#pragma once
// What the backup, the restore and the CSV transfer share: their failure types, the progress
// report of a long run, and the wording of sizes and counts.

#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

// A backup, restore or transfer that cannot go on; the text says why, in words for the user.
class TransferError : public std::runtime_error {
public:
    explicit TransferError(const QString& reason) : std::runtime_error(reason.toStdString()) {}
    QString reason() const { return QString::fromUtf8(what()); }
};

// The user cancelled a long run; everything it had done is undone.
class TransferCancelled : public std::runtime_error {
public:
    TransferCancelled() : std::runtime_error("cancelled") {}
};

// How far a long run has come, as `done` of `total` (any unit). Returning false cancels the
// run, which then throws TransferCancelled. An empty function reports nowhere.
using Progress = std::function<bool(int64_t done, int64_t total)>;

// Calls the report when there is one; throws TransferCancelled when it asks to stop.
void report_progress(const Progress& progress, int64_t done, int64_t total);

// "3.4 MB", "820 KB", "12 バイト": a file size for messages.
QString format_size(int64_t bytes);

// The text of the exception being handled, for a message: its own words for our errors,
// SQLite's message for store errors.
QString current_exception_text();
