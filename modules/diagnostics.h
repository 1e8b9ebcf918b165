#pragma once
// Diagnostics of the store and the windows: plain lines on standard output, and the
// levelled log of the integrity pass on standard error.

#include <QString>

// Writes one UTF-8 line on standard output and flushes it, so a reader of a pipe sees it at once.
void print_line(const QString& line);

// Writes one UTF-8 line on standard error.
void print_error_line(const QString& line);

// Installs, once at program start, the handler that writes each log record at INFO and above
// as "LEVEL:category:message" on standard error. Records below INFO are dropped.
void install_log_handler();
