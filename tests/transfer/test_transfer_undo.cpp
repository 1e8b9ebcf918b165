// The data transfer and undo: a CSV import is one change that is taken back and made again
// exactly, and the picture trash is no part of a backup or a CSV export.
#include "transfer/collection_backup.h"
#include "transfer/collection_csv.h"
#include "transfer/zip_archive.h"

#include "change_support.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <QFile>
#include <QTest>

// Runs the real transfer functions on a small collection in a working folder that begins and ends
// with each case. The import test records import_csv_rows between two dumps, then applies the
// recorded change backwards and forwards and compares the dump after each step. The other test
// deletes a cover and searches a backup archive and a CSV export for what the deletion left
// behind.
class TestTransferUndo : public QObject {
    Q_OBJECT
private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void importIsOneExactStep_data();
    void importIsOneExactStep();
    void trashIsNoPartOfBackupOrExport();

private:
    PerCaseWorkingDir m_dir;
};

void TestTransferUndo::importIsOneExactStep_data() {
    QTest::addColumn<int>("steps");
    QTest::newRow("undo") << 1;
    QTest::newRow("undo+redo") << 2;
    QTest::newRow("undo+redo+undo") << 3;
}

void TestTransferUndo::importIsOneExactStep() {
    QFETCH(int, steps);
    StdoutCapture quiet;
    Collection c;
    write_picture(QStringLiteral("a1.png"), "imported one");
    // Two rows but one picture: A2 leaves its last field empty, so the result must count 2 covers
    // and 1 picture.
    const QByteArray csv = "カバー名,価格,色,画像\nA1,5,赤,a1.png\nA2,6,青,\n";
    const CsvImport import =
        read_csv_import(csv, CsvEncoding::Utf8, text("import.csv"), c.store.hm.get_headers());
    const QStringList before = c.dump();
    ChangeRecording recording(c.store.conn(), c.trash);
    const ImportResult result = import_csv_rows(c.store.db, c.store.hm, c.store.im, import);
    std::optional<StoreChange> change = recording.finish();
    QCOMPARE(result.covers, 2);
    QCOMPARE(result.pictures, 1);
    QVERIFY(change);
    QCOMPARE(change->summary().covers_inserted.size(), size_t(2));
    const QStringList after = c.dump();
    QVERIFY(before != after);
    // Odd steps undo and even steps redo. With steps = 3 the dumps must be before, after and
    // before again.
    for (int step = 1; step <= steps; ++step) {
        const bool backwards = step % 2 == 1;
        change->apply(c.store.conn(), c.trash, backwards);
        QCOMPARE(c.dump(), backwards ? before : after);
    }
    // Purging gives up the files the change holds in the trash, so it comes after the last apply.
    // It must empty the trash without moving the store from where that step left it.
    change->purge(c.trash);
    QCOMPARE(trash_size(), 0);
    QCOMPARE(c.dump(), steps % 2 == 1 ? before : after);
}

void TestTransferUndo::trashIsNoPartOfBackupOrExport() {
    StdoutCapture quiet;
    Collection c;
    c.delete_cover(c.covers[0]); // its picture waits in the trash
    QCOMPARE(trash_size(), 1);
    QCOMPARE(count_pictures(), 2);

    const BackupSummary backup = write_backup(c.store.conn(), QStringLiteral("backup.zip"));
    QCOMPARE(backup.pictures, 2);
    ZipReader zip(QStringLiteral("backup.zip"));
    for (const ZipEntry& entry : zip.entries())
        QVERIFY2(!entry.name.contains(QStringLiteral(".trash")), qPrintable(entry.name));

    export_collection_csv(c.store.db, c.store.hm, QStringLiteral("export.csv"));
    QFile csv(QStringLiteral("export.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray exported = csv.readAll();
    QVERIFY(!exported.contains(".trash"));
    QVERIFY(!exported.contains("Mint"));

    // Neither the backup nor the export may empty the trash.
    QCOMPARE(trash_size(), 1);
}

QTEST_GUILESS_MAIN(TestTransferUndo)
#include "test_transfer_undo.moc"
