// The file-name cleaner on any text: the result is never empty, holds only letters, numbers,
// "_", "-" and ".", and cleaning it again changes nothing; cut to fit a file name, it keeps at
// most 200 bytes of UTF-8, begins the cleaned name and never ends in half a character.

#include "modules/image_manager.h"
#include "modules/picture_paths.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool allowed(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return c == U'_' || c == U'-' || c == U'.';
    }
}

void check(const QString& name) {
    const QString cleaned = ImageManager::_sanitize_filename(name);
    if (cleaned.isEmpty())
        std::abort();
    for (const uint c : cleaned.toUcs4())
        if (!allowed(c))
            std::abort();
    if (ImageManager::_sanitize_filename(cleaned) != cleaned)
        std::abort();
    const QString stem = fit_file_stem(cleaned);
    if (stem.toUtf8().size() > kMaxStemBytes || !cleaned.startsWith(stem) ||
        (!stem.isEmpty() && stem.back().isHighSurrogate()))
        std::abort();
    if (cleaned.toUtf8().size() <= kMaxStemBytes && stem != cleaned)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    check(QString::fromUtf8(bytes, static_cast<qsizetype>(size)));
    // The same bytes as UTF-16, which reaches unpaired surrogates too.
    check(QString(reinterpret_cast<const QChar*>(data), static_cast<qsizetype>(size / 2)));
    return 0;
}
