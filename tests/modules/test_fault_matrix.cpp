// Faults below the windows: a process killed with SIGKILL at random points of a burst of saves,
// staging copies left by such a kill, and two processes writing to one store at once. After each
// fault the store opens, passes integrity_check and holds every cover committed before it.

#include "fault_support.h"
#include "sql_support.h"
#include "stdout_capture.h"
#include "test_support.h"

#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "modules/image_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

const QString kName = QStringLiteral("カバー名");
const QString kInUse = QStringLiteral("使用中");

void report(const QString& line) {
    std::cout << "@@ " << line.toStdString() << std::endl;
}

int64_t header_named(const HeaderManager& headers, const QString& name) {
    for (const TableHeader& header : headers.get_headers())
        if (header.name == name)
            return *header.id;
    return -1;
}

// A picture file whose first line says which save wrote it; some are large, so that a kill
// often lands in the middle of a copy.
void write_source(const QString& path, const QString& label, qsizetype size) {
    QByteArray bytes = (QStringLiteral("picture %1\n").arg(label)).toUtf8();
    bytes.append(QByteArray(std::max<qsizetype>(0, size - bytes.size()), 'p'));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the source picture");
}

QString label_of_picture(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf('\n');
    if (!bytes.startsWith("picture ") || end < 0)
        return {};
    return QString::fromUtf8(bytes.mid(8, end - 8));
}

// One save as the cover editor makes it: the cover row first (new covers), then the picture
// staged, then the path and the values in one transaction, then the picture put in place.
struct Saver {
    Database db;
    HeaderManager headers{db.conn()};
    ImageManager images;
    int64_t name_header = header_named(headers, kName);
    int64_t count_header = header_named(headers, kInUse);

    int64_t save(std::optional<int64_t> cover_id, const QString& name, int count,
                 const QString& source) {
        if (!cover_id)
            cover_id = db.add_cover(Cover{}, {});
        const std::optional<Cover> stored = db.get_cover(*cover_id);
        StdoutCapture quiet;
        const auto picture =
            images.stage_image(stored ? stored->image_path : std::nullopt, source, *cover_id, name);
        if (!picture)
            throw std::runtime_error("the picture could not be staged");
        try {
            write_transaction(db.conn(), [&] {
                sql::Statement update(db.conn(), "UPDATE covers SET image_path = ? WHERE id = ?");
                update.bind(1, picture->stored_path.toStdString());
                update.bind(2, static_cast<long long>(*cover_id));
                update.exec();
                headers.set_multiple_field_values(
                    *cover_id, {{name_header, name}, {count_header, QString::number(count)}});
            });
        } catch (...) {
            images.discard_staged_image(*picture);
            throw;
        }
        if (!images.place_staged_image(*picture))
            throw std::runtime_error("the picture could not be put in place");
        return *cover_id;
    }
};

// --burst ROUND: saves without end, adding covers and re-saving the last one with a new picture
// of the same name; reports each save once it is complete.
int run_burst(const char* round_text) {
    const int round = std::atoi(round_text);
    Saver saver;
    QRandomGenerator random(static_cast<quint32>(round) * 7919u + 17u);
    report(QStringLiteral("READY"));
    std::optional<int64_t> last;
    QString last_name;
    for (int i = 1; i < 100000; ++i) {
        const QString label = QStringLiteral("%1-%2").arg(round).arg(i);
        const qsizetype size = random.bounded(10) < 3 ? 3 * 1024 * 1024 : 2048;
        write_source(QStringLiteral("source.bin"), label, size);
        if (last && i % 3 == 0) {
            saver.save(last, last_name, i, QStringLiteral("source.bin"));
            report(QStringLiteral("EDIT %1 %2 %3").arg(*last).arg(i).arg(label));
        } else {
            last_name = QStringLiteral("cover-%1").arg(label);
            last = saver.save(std::nullopt, last_name, i, QStringLiteral("source.bin"));
            report(QStringLiteral("ADD %1 %2 %3 %4").arg(*last).arg(i).arg(label, last_name));
        }
    }
    return 0;
}

// --writer TAG COUNT: opens the store, waits for "go" on standard input, then adds COUNT covers
// named "shared" with a picture each, as fast as it can.
int run_writer(const char* tag, const char* count_text) {
    try {
        Saver saver;
        report(QStringLiteral("READY"));
        std::string go;
        std::getline(std::cin, go);
        const int count = std::atoi(count_text);
        const QString source = QStringLiteral("source-%1.bin").arg(QString::fromLatin1(tag));
        for (int i = 1; i <= count; ++i) {
            const QString label = QStringLiteral("%1-%2").arg(QString::fromLatin1(tag)).arg(i);
            write_source(source, label, 4096);
            saver.save(std::nullopt, QStringLiteral("shared"), i, source);
        }
        report(QStringLiteral("DONE"));
        return 0;
    } catch (const std::exception& error) {
        report(QStringLiteral("ERROR %1").arg(QString::fromUtf8(error.what())));
        return 1;
    }
}

struct Expected {
    QString name;
    int count = 0;
    QString picture_label;
};

// The save number inside a picture label "ROUND-I".
int save_number(const QString& label) {
    return label.section(QLatin1Char('-'), 1, 1).toInt();
}

} // namespace

class TestFaultMatrix : public QObject {
    Q_OBJECT
private slots:
    void init() { m_dir.begin(); }
    void cleanup() { m_dir.end(); }

    void killDuringBurstOfSaves();
    void stagingLeftoversGoAndNothingElse();
    void twoProcessesWritingAtOnce();

private:
    PerCaseWorkingDir m_dir;
};

void TestFaultMatrix::killDuringBurstOfSaves() {
    constexpr int kRounds = 120;
    QRandomGenerator random(20261215u);
    std::map<qint64, Expected> expected;
    int kills = 0;
    int leftovers_removed = 0;
    int reported_saves = 0;
    for (int round = 1; round <= kRounds; ++round) {
        QProcess child;
        child.setWorkingDirectory(m_dir.path());
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--burst"), QString::number(round)});
        QVERIFY(child.waitForStarted());
        // A random number of complete saves, then a random moment inside the next ones.
        const int wait_for_saves = static_cast<int>(random.bounded(4));
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (reports(text_lines(out))
                       .filter(QRegularExpression(QStringLiteral("^(ADD|EDIT) ")))
                       .size() < wait_for_saves &&
               clock.elapsed() < 60000) {
            child.waitForReadyRead(100);
            out += child.readAllStandardOutput();
        }
        ::usleep(static_cast<useconds_t>(random.bounded(30000)));
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        ++kills;
        out += child.readAllStandardOutput();
        const QStringList said = reports(text_lines(out));
        // Killed, not failed on its own (an error would have been written here first). A kill
        // before READY lands in the start-up, which is a point worth hitting too.
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(err.isEmpty(), err.constData());
        for (const QString& line : said) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts[0] == QStringLiteral("ADD"))
                expected[parts[1].toLongLong()] = {parts[4], parts[2].toInt(), parts[3]};
            else if (parts[0] == QStringLiteral("EDIT")) {
                Expected& edited = expected[parts[1].toLongLong()];
                edited.count = parts[2].toInt();
                edited.picture_label = parts[3];
            }
            if (parts[0] != QStringLiteral("READY"))
                ++reported_saves;
        }

        // The next start finds the store sound and clears what the kill left in the folder.
        for (const QString& entry : folder_entries(QStringLiteral("data/images")))
            leftovers_removed += entry.startsWith(QStringLiteral(".~copy-")) ? 1 : 0;
        {
            StdoutCapture quiet;
            Database db;
            HeaderManager headers(db.conn());
            ImageManager images;
        }
        const StoreView view = read_store(m_dir.path());
        QCOMPARE(view.integrity, QStringLiteral("ok"));
        QVERIFY(view.image_files.filter(QStringLiteral(".~copy-")).isEmpty());
        for (const CoverView& cover : view.covers) {
            // A path the store committed always names a file, kill or no kill.
            if (!cover.image_path.isEmpty())
                QVERIFY2(!cover.picture.isEmpty(), qPrintable(describe(cover)));
            const auto found = expected.find(cover.id);
            if (found == expected.end())
                continue; // its save was cut short: it may hold anything of that save or nothing
            const Expected& want = found->second;
            QCOMPARE(cover.name, want.name);
            // A later save of the same cover may have committed just before the kill.
            QVERIFY2(cover.count.toInt() >= want.count, qPrintable(describe(cover)));
            const QString label = label_of_picture(cover.picture);
            QVERIFY2(save_number(label) >= save_number(want.picture_label) &&
                         save_number(label) <= cover.count.toInt(),
                     qPrintable(describe(cover) + QStringLiteral(" label ") + label));
        }
        for (const auto& [id, want] : expected) {
            bool present = false;
            for (const CoverView& cover : view.covers)
                present = present || cover.id == id;
            QVERIFY2(present,
                     qPrintable(QStringLiteral("cover %1 (%2) is lost").arg(id).arg(want.name)));
        }
    }
    qInfo("%d kills, %d saves reported complete before them, %d covers kept, %d staging "
          "leftovers removed",
          kills, reported_saves, static_cast<int>(expected.size()), leftovers_removed);
}

void TestFaultMatrix::stagingLeftoversGoAndNothingElse() {
    QVERIFY(QDir().mkpath(QStringLiteral("data/images/.~copy-7")));
    const QStringList leftovers = {QStringLiteral(".~copy-1"), QStringLiteral(".~copy-23"),
                                   QStringLiteral(".~copy-0")};
    const QStringList others = {
        QStringLiteral(".~copy-"),   QStringLiteral(".~copy-1a"), QStringLiteral(".~copy-1.png"),
        QStringLiteral("x.~copy-1"), QStringLiteral("~copy-1"),   QStringLiteral(".~COPY-1"),
        QStringLiteral(".hidden"),   QStringLiteral("Mint.png"),  QStringLiteral(".~copy-2 ")};
    for (const QString& name : leftovers + others) {
        QFile file(QStringLiteral("data/images/") + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("content of " + name.toUtf8());
    }
    QFile::link(QStringLiteral("Mint.png"), QStringLiteral("data/images/.~copy-5"));
    QFile::link(QStringLiteral("Mint.png"), QStringLiteral("data/images/Link.png"));
    const QByteArray inside_folder = "a file inside a folder of a staging name";
    {
        QFile file(QStringLiteral("data/images/.~copy-7/keep"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(inside_folder);
    }

    ImageManager images;

    QStringList expected = others;
    expected << QStringLiteral(".~copy-7") << QStringLiteral("Link.png");
    expected.sort();
    QCOMPARE(folder_entries(QStringLiteral("data/images")), expected);
    for (const QString& name : others)
        QCOMPARE(file_bytes(QStringLiteral("data/images/") + name), "content of " + name.toUtf8());
    QCOMPARE(file_bytes(QStringLiteral("data/images/.~copy-7/keep")), inside_folder);
}

void TestFaultMatrix::twoProcessesWritingAtOnce() {
    constexpr int kCount = 40;
    {
        StdoutCapture quiet;
        Database db; // the store exists before both start, as after a first start
        HeaderManager headers(db.conn());
    }
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const char* tag : {"one", "two"}) {
        auto writer = std::make_unique<QProcess>();
        writer->setWorkingDirectory(m_dir.path());
        writer->start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--writer"), QString::fromLatin1(tag), QString::number(kCount)});
        QVERIFY(writer->waitForStarted());
        writers.push_back(std::move(writer));
    }
    for (auto& writer : writers)
        QTRY_VERIFY_WITH_TIMEOUT(writer->canReadLine() || writer->waitForReadyRead(100), 30000);
    for (auto& writer : writers)
        writer->write("go\n");
    for (auto& writer : writers) {
        writer->closeWriteChannel();
        QVERIFY(writer->state() == QProcess::NotRunning || writer->waitForFinished(120000));
        const QStringList said = reports(text_lines(writer->readAllStandardOutput()));
        QVERIFY2(said.contains(QStringLiteral("DONE")), qPrintable(said.join(QLatin1Char('\n'))));
        QCOMPARE(writer->exitCode(), 0);
    }

    const StoreView view = read_store(m_dir.path());
    QCOMPARE(view.integrity, QStringLiteral("ok"));
    QCOMPARE(view.covers.size(), 2 * kCount);
    QStringList labels;
    QStringList files;
    for (const CoverView& cover : view.covers) {
        QCOMPARE(cover.name, QStringLiteral("shared"));
        const QString label = label_of_picture(cover.picture);
        QCOMPARE(label.section(QLatin1Char('-'), 1, 1), cover.count); // its own picture
        labels << label;
        files << QFileInfo(cover.image_path).fileName();
    }
    labels.removeDuplicates();
    files.removeDuplicates();
    QCOMPARE(labels.size(), 2 * kCount);
    QCOMPARE(files.size(), 2 * kCount);
    QCOMPARE(view.image_files.size(), 2 * kCount);
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--burst") == 0) {
        QCoreApplication app(argc, argv);
        return run_burst(argv[2]);
    }
    if (argc >= 4 && std::strcmp(argv[1], "--writer") == 0) {
        QCoreApplication app(argc, argv);
        return run_writer(argv[2], argv[3]);
    }
    QCoreApplication app(argc, argv);
    TestFaultMatrix test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_fault_matrix.moc"
