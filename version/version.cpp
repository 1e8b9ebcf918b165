// The version text and the change history.

#include "version/version.h"

namespace {

// Keeps the change history as a literal list and derives the version text from its last entry, so
// the version is set nowhere else here; the overloads without arguments build the list anew on
// each call.
QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

// New entries go at the end: get_latest_version takes the last one without comparing numbers or
// dates.
std::vector<ChangelogEntry> get_changelog() {
    return {
        {QStringLiteral("1.0.0"), QStringLiteral("2023/07/25"), {text("初期リリース")}},
        {QStringLiteral("1.0.1"), QStringLiteral("2025/05/08"), {text("アップデート履歴を追加")}},
        {QStringLiteral("1.0.2"),
         QStringLiteral("2025/08/16"),
         {text("スクロールバーの表示を改善"),
          text("ドラッグアンドドロップ時にドロップ位置を青色の線と矢印でインジケーター表示"),
          text("データベース整合性チェックの自動適用機能を追加"),
          text("バージョン1.0.1のデータベース構造に対応するマイグレーション処理を実装"),
          text("重複データの自動検出と修正機能を追加"), text("統計情報の正確性を向上")}},
    };
}

QString get_latest_version(const std::vector<ChangelogEntry>& changelog) {
    return changelog.empty() ? QString() : changelog.back().version;
}

QString get_latest_version() {
    return get_latest_version(get_changelog());
}

QString get_version(const std::vector<ChangelogEntry>& changelog) {
    // An empty history gives a bare "V".
    return QLatin1Char('V') + get_latest_version(changelog);
}

QString get_version() {
    return get_version(get_changelog());
}

QString changelog_text(const std::vector<ChangelogEntry>& changelog) {
    QString result;
    for (const ChangelogEntry& entry : changelog) {
        // One arg call fills both places in a single pass, so a "%2" inside the version would stay
        // as it is.
        result += text("バージョン: %1（%2）\n").arg(entry.version, entry.date);
        for (const QString& change : entry.changes)
            result += text("  ・%1\n").arg(change);
        // Added after the last entry too, so a non-empty history ends with two line breaks.
        result += QLatin1Char('\n');
    }
    return result;
}
