// Detecting and decoding the text encoding of a CSV file.

#include "transfer/csv_encoding.h"

#include "transfer/transfer_support.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kUtf16LeBom("\xFF\xFE");
const QByteArray kUtf16BeBom("\xFE\xFF");
constexpr char16_t kReplacement = 0xFFFD;

// Writes decoded UTF-16 into a buffer sized for the worst case, and notes where each
// undecodable byte sequence was replaced.
class TextWriter {
public:
    explicit TextWriter(qsizetype capacity) : m_text(capacity, Qt::Uninitialized) {
        m_out = reinterpret_cast<char16_t*>(m_text.data());
    }

    void put(char16_t unit) { m_out[m_size++] = unit; }

    void put_code_point(char32_t code_point) {
        if (code_point < 0x10000) {
            put(static_cast<char16_t>(code_point));
            return;
        }
        put(QChar::highSurrogate(code_point));
        put(QChar::lowSurrogate(code_point));
    }

    void put_undecodable() {
        m_undecodable.push_back(m_size);
        put(kReplacement);
    }

    bool done() const { return false; }

    DecodedCsv take() {
        m_text.truncate(m_size);
        return DecodedCsv{std::move(m_text), std::move(m_undecodable)};
    }

private:
    QString m_text;
    char16_t* m_out = nullptr;
    qsizetype m_size = 0;
    std::vector<qsizetype> m_undecodable;
};

// Reads like TextWriter but keeps nothing and stops at the first undecodable sequence: whether
// a whole file is valid, without decoding all of a file that is not.
class Validator {
public:
    void put(char16_t) {}
    void put_code_point(char32_t) {}
    void put_undecodable() { m_valid = false; }
    bool done() const { return !m_valid; }
    bool valid() const { return m_valid; }

private:
    bool m_valid = true;
};

const uchar* bytes_of(QByteArrayView bytes) {
    return reinterpret_cast<const uchar*>(bytes.data());
}

// Well-formed sequences as Unicode defines them; a bad sequence is replaced as a whole up to
// the first byte that cannot continue it, which is then read anew.
template <typename Out> void decode_utf8(QByteArrayView bytes, Out& out) {
    const uchar* p = bytes_of(bytes);
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n && !out.done()) {
        const uchar lead = p[i];
        if (lead < 0x80) {
            out.put(lead);
            ++i;
            continue;
        }
        int length = 0;
        uchar low = 0x80;
        uchar high = 0xBF;
        char32_t code_point = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code_point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code_point = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : low;   // no overlong forms
            high = lead == 0xED ? 0x9F : high; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code_point = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : low;
            high = lead == 0xF4 ? 0x8F : high; // nothing above U+10FFFF
        } else {
            out.put_undecodable();
            ++i;
            continue;
        }
        qsizetype next = i + 1;
        for (int k = 1; k < length; ++k, ++next) {
            if (next >= n || p[next] < low || p[next] > high)
                break;
            code_point = (code_point << 6) | (p[next] & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        if (next - i == length)
            out.put_code_point(code_point);
        else
            out.put_undecodable();
        i = next;
    }
}

DecodedCsv decode_utf16(QByteArrayView bytes, bool little_endian) {
    TextWriter out(bytes.size() / 2 + 1);
    const uchar* p = bytes_of(bytes);
    const qsizetype units = bytes.size() / 2;
    const auto unit_at = [&](qsizetype i) -> char16_t {
        const uchar first = p[2 * i];
        const uchar second = p[2 * i + 1];
        return little_endian ? static_cast<char16_t>(first | second << 8)
                             : static_cast<char16_t>(first << 8 | second);
    };
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t unit = unit_at(i);
        if (QChar::isHighSurrogate(unit) && i + 1 < units &&
            QChar::isLowSurrogate(unit_at(i + 1))) {
            out.put(unit);
            out.put(unit_at(++i));
        } else if (QChar::isSurrogate(unit)) {
            out.put_undecodable();
        } else {
            out.put(unit);
        }
    }
    if (bytes.size() % 2 != 0)
        out.put_undecodable();
    return out.take();
}

DecodedCsv decode_windows_1252(QByteArrayView bytes) {
    // 0x80 to 0x9F; zero where the code page assigns nothing.
    static constexpr std::array<char16_t, 32> kHigh = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    TextWriter out(bytes.size());
    for (const uchar byte : QByteArrayView(bytes_of(bytes), bytes.size())) {
        if (byte < 0x80 || byte > 0x9F)
            out.put(byte);
        else if (const char16_t unit = kHigh[byte - 0x80])
            out.put(unit);
        else
            out.put_undecodable();
    }
    return out.take();
}

bool is_cp932_lead(uchar byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// CP932's double-byte characters by lead << 8 | trail, zero where a pair names none. Built once
// from Qt's Shift_JIS (ICU's CP932 table), pair by pair, so that what ICU does with a bad pair
// never leaks into the text. Empty when Qt has no Shift_JIS.
std::vector<char16_t> build_cp932_pairs() {
    QStringDecoder decoder("Shift_JIS", QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return {};
    std::vector<char16_t> pairs(0x10000, 0);
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (!is_cp932_lead(static_cast<uchar>(lead)))
            continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F)
                continue;
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            const QString decoded = decoder.decode(QByteArrayView(pair, 2));
            if (decoded.size() != 1)
                continue;
            const char16_t unit = decoded.front().unicode();
            // ICU marks what it cannot read with U+FFFD or U+001A; a private-use character is
            // CP932's own only in the user-defined rows F0 to F9.
            const bool private_use = unit >= 0xE000 && unit <= 0xF8FF;
            if (unit == kReplacement || unit == 0x1A ||
                (private_use && (lead < 0xF0 || lead > 0xF9)))
                continue;
            pairs[static_cast<size_t>(lead << 8 | trail)] = unit;
        }
    }
    return pairs;
}

template <typename Out> void decode_cp932(QByteArrayView bytes, Out& out) {
    static const std::vector<char16_t> pairs = build_cp932_pairs();
    if (pairs.empty())
        throw TransferError(QStringLiteral("このQtではShift_JISの文字コードを読めません"));
    const uchar* p = bytes_of(bytes);
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n && !out.done()) {
        const uchar byte = p[i];
        if (byte < 0x80) {
            out.put(byte);
            ++i;
        } else if (byte >= 0xA1 && byte <= 0xDF) { // half-width katakana
            out.put(static_cast<char16_t>(0xFF61 + (byte - 0xA1)));
            ++i;
        } else if (is_cp932_lead(byte) && i + 1 < n) {
            const uchar trail = p[i + 1];
            if (const char16_t unit = pairs[static_cast<size_t>(byte << 8 | trail)]) {
                out.put(unit);
                i += 2;
            } else {
                // An ASCII byte after a bad lead byte is a character of its own.
                out.put_undecodable();
                i += trail < 0x80 ? 1 : 2;
            }
        } else {
            out.put_undecodable(); // 0x80, 0xA0, 0xFD to 0xFF, or a lead byte at the end
            ++i;
        }
    }
}

std::optional<CsvEncoding> bom_encoding(const QByteArray& bytes) {
    if (bytes.startsWith(kUtf8Bom))
        return CsvEncoding::Utf8;
    if (bytes.startsWith(kUtf16LeBom))
        return CsvEncoding::Utf16Le;
    if (bytes.startsWith(kUtf16BeBom))
        return CsvEncoding::Utf16Be;
    return std::nullopt;
}

QByteArrayView without_bom(const QByteArray& bytes, const QByteArray& bom) {
    const QByteArrayView view(bytes);
    return view.startsWith(bom) ? view.sliced(bom.size()) : view;
}

// Whether the whole file reads in UTF-8 or CP932 without an undecodable byte.
bool decodes_cleanly(const QByteArray& bytes, CsvEncoding encoding) {
    Validator check;
    try {
        if (encoding == CsvEncoding::ShiftJis)
            decode_cp932(bytes, check);
        else
            decode_utf8(without_bom(bytes, kUtf8Bom), check);
    } catch (const TransferError&) {
        return false; // no CP932 table in this Qt
    }
    return check.valid();
}

// The text and its undecodable places, decoded by one of the decoders above.
template <typename Decode> DecodedCsv decoded(QByteArrayView bytes, Decode decode) {
    TextWriter out(bytes.size());
    decode(bytes, out);
    return out.take();
}

// NULs in every other byte of the start and hardly any in the rest: UTF-16 written without its
// byte-order mark (its ASCII characters have a zero byte; binary data has zeros anywhere).
bool looks_like_utf16_without_bom(const QByteArray& bytes) {
    const qsizetype pairs = std::min<qsizetype>(bytes.size(), 4096) / 2;
    qsizetype even = 0;
    qsizetype odd = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        even += bytes[2 * i] == '\0';
        odd += bytes[2 * i + 1] == '\0';
    }
    const qsizetype more = std::max(even, odd);
    return pairs > 0 && more * 10 >= pairs && std::min(even, odd) * 4 <= more;
}

} // namespace

const std::vector<CsvEncoding>& csv_encodings() {
    static const std::vector<CsvEncoding> encodings = {CsvEncoding::Utf8, CsvEncoding::ShiftJis,
                                                       CsvEncoding::Utf16Le, CsvEncoding::Utf16Be,
                                                       CsvEncoding::Windows1252};
    return encodings;
}

QString csv_encoding_name(CsvEncoding encoding) {
    switch (encoding) {
    case CsvEncoding::ShiftJis:
        return QStringLiteral("Shift_JIS");
    case CsvEncoding::Utf16Le:
        return QStringLiteral("UTF-16LE");
    case CsvEncoding::Utf16Be:
        return QStringLiteral("UTF-16BE");
    case CsvEncoding::Windows1252:
        return QStringLiteral("Windows-1252");
    default:
        return QStringLiteral("UTF-8");
    }
}

std::optional<CsvEncoding> detect_csv_encoding(const QByteArray& bytes) {
    if (const auto marked = bom_encoding(bytes))
        return marked;
    for (const CsvEncoding encoding : {CsvEncoding::Utf8, CsvEncoding::ShiftJis})
        if (decodes_cleanly(bytes, encoding))
            return encoding;
    return std::nullopt;
}

std::vector<CsvEncoding> csv_encoding_candidates() {
    return {CsvEncoding::Utf8, CsvEncoding::ShiftJis, CsvEncoding::Windows1252};
}

DecodedCsv decode_csv(const QByteArray& bytes, CsvEncoding encoding) {
    switch (encoding) {
    case CsvEncoding::ShiftJis:
        return decoded(bytes, [](QByteArrayView in, TextWriter& out) { decode_cp932(in, out); });
    case CsvEncoding::Utf16Le:
        return decode_utf16(without_bom(bytes, kUtf16LeBom), true);
    case CsvEncoding::Utf16Be:
        return decode_utf16(without_bom(bytes, kUtf16BeBom), false);
    case CsvEncoding::Windows1252:
        return decode_windows_1252(bytes);
    default:
        return decoded(without_bom(bytes, kUtf8Bom),
                       [](QByteArrayView in, TextWriter& out) { decode_utf8(in, out); });
    }
}

std::optional<QString> why_not_text(const QByteArray& bytes) {
    const auto marked = bom_encoding(bytes);
    if (marked && *marked != CsvEncoding::Utf8) {
        if (!decode_csv(bytes, *marked).text.contains(QChar(u'\0')))
            return std::nullopt;
        return QStringLiteral("NUL文字を含む、テキストではないファイルです");
    }
    if (!bytes.contains('\0'))
        return std::nullopt;
    QString reason = QStringLiteral("NUL文字を含む、テキストではないファイルです");
    if (looks_like_utf16_without_bom(bytes))
        reason += QStringLiteral("（バイト順マーク（BOM）のないUTF-16のファイルは読めません。"
                                 "BOM付きで保存し直してください）");
    return reason;
}

QByteArray utf8_bom() {
    return kUtf8Bom;
}
