// What the backup, the restore and the CSV transfer share: progress, sizes and error texts.

#include "transfer/transfer_support.h"

#include <exception>

void report_progress(const Progress& progress, int64_t done, int64_t total) {
    if (progress && !progress(done, total))
        throw TransferCancelled();
}

QString format_size(int64_t bytes) {
    constexpr double kUnit = 1024.0;
    if (bytes < 1024)
        return QStringLiteral("%1 バイト").arg(bytes);
    double value = static_cast<double>(bytes) / kUnit;
    // 1536 bytes come out as "1.5 KB" and 20480 as "20 KB": a decimal is shown only below 10. GB
    // ends the list and takes whatever is left, so a larger size prints as, say, "2048 GB".
    for (const char* unit : {"KB", "MB", "GB"}) {
        if (value < kUnit || QLatin1String(unit) == QLatin1String("GB"))
            return QStringLiteral("%1 %2").arg(QString::number(value, 'f', value < 10 ? 1 : 0),
                                               QLatin1String(unit));
        value /= kUnit;
    }
    return {};
}

QString current_exception_text() {
    try {
        // Rethrows the exception in flight to sort it by type, so this may run only while one is
        // being handled; otherwise the bare throw ends the program.
        throw;
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
