// The start-up recovery after a crash in the middle of a transfer.
#include "transfer/transfer_recovery.h"

#include "modules/database.h"
#include "modules/diagnostics.h"
#include "transfer/import_journal.h"
#include "transfer/restore_journal.h"
#include "transfer/transfer_support.h"
#include "transfer/work_files.h"

#include <QFileInfo>
#include <QStringList>

void recover_interrupted_transfers() {
    const QString data = QString::fromLatin1(Database::kDataDir);
    if (!QFileInfo(data).isDir())
        return;
    // The restore first: the import's check reads the store the swap left.
    if (const auto restore = roll_back_interrupted_restore()) {
        if (!restore->finished)
            throw TransferError(restore->line);
        print_line(restore->line);
    }
    try {
        for (const QString& line : clean_up_interrupted_imports())
            print_line(line);
        QStringList removed;
        for (const QString& kind :
             {QStringLiteral("backup"), QStringLiteral("export"), QStringLiteral("restore")})
            removed << remove_abandoned_work(data, kind);
        if (!removed.isEmpty())
            print_line(QStringLiteral("途中で止まった処理の作業ファイルを削除しました: %1")
                           .arg(removed.join(QStringLiteral(", "))));
    } catch (...) {
        // Leftovers only cost space: the program goes on.
        print_error_line(QStringLiteral("途中で止まった処理の後片付けに失敗しました: %1")
                             .arg(current_exception_text()));
    }
}
