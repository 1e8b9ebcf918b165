// The start-up recovery after a crash in the middle of a transfer.
#include "modules/transfer_recovery.h"

#include "modules/database.h"
#include "modules/diagnostics.h"
#include "modules/import_journal.h"
#include "modules/restore_journal.h"
#include "modules/transfer_support.h"
#include "modules/work_files.h"

#include <QFileInfo>
#include <QStringList>

void recover_interrupted_transfers() {
    const QString data = QString::fromLatin1(Database::kDataDir);
    if (!QFileInfo(data).isDir())
        return;
    try {
        // The restore first: the import's check reads the store the swap left.
        bool restore_settled = true;
        if (const auto restore = roll_back_interrupted_restore()) {
            print_line(restore->line);
            restore_settled = restore->finished;
        }
        for (const QString& line : clean_up_interrupted_imports())
            print_line(line);
        QStringList kinds = {QStringLiteral("backup"), QStringLiteral("export")};
        // A restore that could not be rolled back keeps the previous files in its staging
        // folder: that folder stays.
        if (restore_settled)
            kinds << QStringLiteral("restore");
        QStringList removed;
        for (const QString& kind : kinds)
            removed << remove_abandoned_work(data, kind);
        if (!removed.isEmpty())
            print_line(QStringLiteral("途中で止まった処理の作業ファイルを削除しました: %1")
                           .arg(removed.join(QStringLiteral(", "))));
    } catch (...) {
        print_error_line(QStringLiteral("途中で止まった処理の後片付けに失敗しました: %1")
                             .arg(current_exception_text()));
    }
}
