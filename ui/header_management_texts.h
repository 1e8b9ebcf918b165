#pragma once
// What the two halves of the header management dialog share: its fixed texts and how a box
// shows a state without writing it.

#include <QCheckBox>
#include <QSignalBlocker>
#include <QString>

namespace header_dialog {

inline QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

inline constexpr const char* kSettingsTitle = "ヘッダー設定";
inline constexpr const char* kCreatingTitle = "新規ヘッダーの作成";
inline constexpr const char* kTextType = "テキスト";
inline constexpr const char* kNumberType = "数値";
inline constexpr const char* kErrorTitle = "エラー";
inline constexpr const char* kDoneTitle = "完了";
inline constexpr const char* kInputErrorTitle = "入力エラー";
inline constexpr const char* kOperationErrorTitle = "操作エラー";
inline constexpr const char* kEmptyName = "ヘッダー名を入力してください。";

// Sets a box as the dialog shows a state: no flag is written for it.
inline void show_state(QCheckBox* box, bool checked) {
    const QSignalBlocker quiet(box);
    box->setChecked(checked);
}

} // namespace header_dialog
