// Plain diagnostic lines on standard output and standard error, and the integrity pass's log
// handler.

#include "modules/diagnostics.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include <cstdio>
#include <utility>

namespace {

void write_bytes(std::FILE* stream, QByteArray bytes) {
    bytes += '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void write_line(std::FILE* stream, const QString& line) {
    write_bytes(stream, line.toUtf8());
}

// Qt's info messages are the INFO level; debug records sit below it and are not written.
const char* level_name(QtMsgType type) {
    switch (type) {
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARNING";
    case QtCriticalMsg:
    case QtFatalMsg:
        return "ERROR";
    case QtDebugMsg:
        break;
    }
    return nullptr;
}

void log_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const char* level = level_name(type);
    if (level == nullptr)
        return;
    // Put together as bytes: every integrity run writes a dozen lines.
    QByteArray line(level);
    line += ':';
    line += context.category ? context.category : "root";
    line += ':';
    line += message.toUtf8();
    write_bytes(stderr, std::move(line));
}

} // namespace

void print_line(const QString& line) {
    write_line(stdout, line);
}

void print_error_line(const QString& line) {
    write_line(stderr, line);
}

void install_log_handler() {
    qInstallMessageHandler(log_handler);
    // Categories default to debug output enabled; the handler drops debug records.
}
