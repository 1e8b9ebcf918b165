// The CSV reader on arbitrary bytes: every decoder lists exactly the U+FFFD it put in, detection
// agrees with what it detected, records lie inside the text, and the import's reading either
// succeeds or throws TransferError.

#include "transfer/collection_csv.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check_decoded(const DecodedCsv& decoded) {
    qsizetype previous = -1;
    for (const qsizetype at : decoded.undecodable) {
        if (at <= previous || at >= decoded.text.size() || decoded.text[at] != QChar(u'\uFFFD'))
            std::abort();
        previous = at;
    }
}

void check_records(const QString& text) {
    for (const CsvDelimiter delimiter : csv_delimiters()) {
        try {
            qsizetype previous_end = 0;
            for (const CsvRecord& record : parse_csv(text, delimiter)) {
                if (record.begin < previous_end || record.end < record.begin ||
                    record.end > text.size() || record.cells.isEmpty())
                    std::abort();
                previous_end = record.end;
            }
        } catch (const TransferError&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const CsvEncoding encoding : csv_encodings()) {
        const DecodedCsv decoded = decode_csv(bytes, encoding);
        check_decoded(decoded);
        if (encoding == CsvEncoding::Utf8)
            check_records(decoded.text);
    }
    // Without a byte-order mark, a detected encoding reads the whole file cleanly.
    const std::optional<CsvEncoding> detected = detect_csv_encoding(bytes);
    if (detected && (*detected == CsvEncoding::Utf8 || *detected == CsvEncoding::ShiftJis) &&
        !bytes.startsWith("\xEF\xBB\xBF") && !decode_csv(bytes, *detected).undecodable.empty())
        std::abort();
    why_not_text(bytes);
    try {
        const CsvImport import = read_csv_import(bytes, std::nullopt, QStringLiteral("x.csv"), {});
        check_import_rows(import, {});
    } catch (const TransferError&) {
    }
    return 0;
}
