// Faults during the main window's writes: a full disk (a small tmpfs, and a file-size limit in a
// child process), a read-only store, another process holding the store, a picture that changes
// between choosing and saving, and closing. In every case the store stays sound, nothing saved
// before is lost, the user is told what was not saved, and the program goes on or ends cleanly.

#include "fault_support.h"
#include "sql_support.h"
#include "stdout_capture.h"
#include "test_support.h"
#include "window_support.h"

#include "modules/state_manager.h"
#include "ui/file_dialog.h"
#include "ui/header_management_dialog.h"
#include "ui/message_box.h"
#include "ui/sortable_table.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("カバー名");
const QString kInUse = QStringLiteral("使用中");
const QString kNewHeader = QStringLiteral("新しい列");
const QString kWidthKey = QStringLiteral("header_width_作者名");

// What SQLite and the file system say when a write did not get its space.
const QStringList kFaultMessages = {
    QStringLiteral("database or disk is full"),
    QStringLiteral("disk I/O error"),
};

enum class Kind { Add, EditWithPicture, Delete, HeaderChange, Reorder, WidthSave };

const std::vector<std::pair<Kind, QString>> kKinds = {
    {Kind::Add, QStringLiteral("add")},
    {Kind::EditWithPicture, QStringLiteral("edit-with-picture")},
    {Kind::Delete, QStringLiteral("delete")},
    {Kind::HeaderChange, QStringLiteral("header-change")},
    {Kind::Reorder, QStringLiteral("reorder")},
    {Kind::WidthSave, QStringLiteral("width-save")},
};

QString kind_name(Kind kind) {
    for (const auto& [k, name] : kKinds)
        if (k == kind)
            return name;
    return {};
}

Kind kind_named(const QString& name) {
    for (const auto& [k, n] : kKinds)
        if (n == name)
            return k;
    return Kind::Add;
}

// The box text that starts each kind's failure report; the width save shows none.
QString failure_prefix(Kind kind) {
    switch (kind) {
    case Kind::Add:
    case Kind::EditWithPicture:
        return QStringLiteral("保存中にエラーが発生しました: ");
    case Kind::Delete:
        return QStringLiteral("削除中にエラーが発生しました: ");
    case Kind::HeaderChange:
        return QStringLiteral("ヘッダーの作成に失敗しました:\n");
    case Kind::Reorder:
        return QStringLiteral("順序の更新中にエラーが発生しました: ");
    case Kind::WidthSave:
        break;
    }
    return {};
}

QByteArray write_png(const QString& path, const QColor& colour, int width = 40, int height = 20) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    image.save(path, "PNG");
    return file_bytes(path);
}

// Three covers A, B, C with counts 1, 2, 3 and a picture each, and one saved width.
void seed_store() {
    Database db;
    HeaderManager headers(db.conn());
    StateManager state(db);
    ImageManager images;
    const QList<std::pair<QString, QColor>> covers = {{QStringLiteral("A"), Qt::red},
                                                      {QStringLiteral("B"), Qt::green},
                                                      {QStringLiteral("C"), Qt::blue}};
    int count = 1;
    for (const auto& [name, colour] : covers) {
        const int64_t id = db.add_cover(Cover{}, {});
        const QString source = QStringLiteral("seed-%1.png").arg(name);
        write_png(source, colour);
        StdoutCapture quiet;
        db.update_cover(Cover{id, images.save_image(source, id, name)});
        headers.set_multiple_field_values(id,
                                          {{header_id(headers, kName), name},
                                           {header_id(headers, kInUse), QString::number(count++)}});
        QFile::remove(source);
    }
    state.save_header_width(QStringLiteral("作者名"), 120);
}

void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Runs one kind of write through the window as a user would.
void perform(Kind kind, MainWindow& window, const QString& picture) {
    switch (kind) {
    case Kind::Add: {
        WhenOpened<DynamicCoverDialog> act([](DynamicCoverDialog& dialog) {
            set_named(dialog, kName, QStringLiteral("New"));
            set_named(dialog, kInUse, QStringLiteral("7"));
            dialog.save();
            if (dialog.isVisible())
                dialog.reject(); // the failure keeps the editor open; the user gives up
        });
        window.show_add_dialog();
        break;
    }
    case Kind::EditWithPicture: {
        cover_table(window)->selectRow(0);
        FileDialog::setNextFileName(picture);
        WhenOpened<DynamicCoverDialog> act([](DynamicCoverDialog& dialog) {
            dialog.select_image();
            set_named(dialog, kInUse, QStringLiteral("9"));
            dialog.save();
            if (dialog.isVisible())
                dialog.reject();
        });
        window.edit_selected();
        break;
    }
    case Kind::Delete:
        cover_table(window)->selectRow(1);
        MessageBox::setNextAnswer(QMessageBox::Yes);
        window.delete_selected();
        break;
    case Kind::HeaderChange: {
        WhenOpened<HeaderManagementDialog> act([](HeaderManagementDialog& dialog) {
            dialog.start_new_header();
            dialog.name_input->setText(kNewHeader);
            dialog.create_header();
            dialog.reject();
        });
        window.show_header_management();
        break;
    }
    case Kind::Reorder:
        window.on_order_updated(0, 2); // a drop of the first row onto the third
        break;
    case Kind::WidthSave:
        // The column of 作者名 dragged to 173 px (from elsewhere, if a failed save left it there).
        if (cover_table(window)->columnWidth(1) == 173)
            cover_table(window)->setColumnWidth(1, 172);
        cover_table(window)->setColumnWidth(1, 173);
        break;
    }
    settle();
}

// Whether the kind's change is in the store.
bool is_saved(Kind kind, const StoreView& view) {
    switch (kind) {
    case Kind::Add:
        return view.cover_named(QStringLiteral("New")).count == QStringLiteral("7");
    case Kind::EditWithPicture:
        return view.cover_named(QStringLiteral("A")).count == QStringLiteral("9");
    case Kind::Delete:
        return view.cover_named(QStringLiteral("B")).id == 0;
    case Kind::HeaderChange:
        return view.headers.contains(kNewHeader);
    case Kind::Reorder:
        return view.names().mid(0, 3) ==
               QStringList({QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")});
    case Kind::WidthSave:
        return view.settings.contains(kWidthKey + QStringLiteral("|173"));
    }
    return false;
}

bool is_fault_message(const QString& text) {
    for (const QString& message : kFaultMessages)
        if (text == message)
            return true;
    return false;
}

bool mentions_fault(const QStringList& lines) {
    for (const QString& line : lines)
        for (const QString& message : kFaultMessages)
            if (line.contains(message))
                return true;
    return false;
}

QString texts_of(const std::vector<MessageBox::Shown>& boxes) {
    QStringList texts;
    for (const auto& box : boxes)
        texts << box.text;
    return texts.join(QLatin1Char('\n'));
}

struct Seen {
    std::vector<MessageBox::Shown> boxes;
    QStringList err;

    std::vector<MessageBox::Shown> of(QMessageBox::Icon icon) const {
        std::vector<MessageBox::Shown> result;
        for (const auto& box : boxes)
            if (box.icon == icon)
                result.push_back(box);
        return result;
    }
};

// The files of data/images are exactly the covers' pictures: nothing half-copied, nothing
// orphaned, no picture missing.
void expect_pictures_match_covers(const StoreView& view) {
    QStringList referenced;
    for (const CoverView& cover : view.covers) {
        if (cover.image_path.isEmpty())
            continue;
        referenced << QFileInfo(cover.image_path).fileName();
        QVERIFY2(!cover.picture.isEmpty(), qPrintable(describe(cover)));
    }
    referenced.sort();
    QCOMPARE(view.image_files, referenced);
}

// The covers other than the kind's own are exactly as before, and the kind's own is either
// wholly changed or wholly as before.
void expect_nothing_else_changed(Kind kind, const StoreView& before, const StoreView& after,
                                 bool saved, bool picture_refused, const QByteArray& picture) {
    QList<CoverView> expected = before.covers;
    QList<CoverView> actual = after.covers;
    // A new cover that add_cover committed before the values failed has no values; it is what
    // the editor's commit points leave and carries nothing to lose.
    actual.removeIf([](const CoverView& cover) {
        return cover.name.isEmpty() && cover.count.isEmpty() && cover.image_path.isEmpty();
    });
    if (kind == Kind::Add && saved)
        expected << after.cover_named(QStringLiteral("New"));
    if (kind == Kind::EditWithPicture && saved) {
        CoverView& edited = expected[0];
        edited.count = QStringLiteral("9");
        if (!picture_refused) {
            edited.image_path = after.cover_named(QStringLiteral("A")).image_path;
            edited.picture = picture;
        }
    }
    if (kind == Kind::Delete && saved)
        expected.removeAt(1);
    if (kind == Kind::Reorder && saved)
        expected = {expected[1], expected[2], expected[0]};
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(actual[i] == expected[i],
                 qPrintable(describe(actual[i]) + QStringLiteral(" != ") + describe(expected[i])));
    if (kind == Kind::Add && saved)
        QCOMPARE(after.cover_named(QStringLiteral("New")).image_path, QString());
    QStringList headers = before.headers;
    if (kind == Kind::HeaderChange && saved)
        headers << kNewHeader;
    QCOMPARE(after.headers, headers);
}

// One write under a fault: the store is sound, the user was told exactly when the change was not
// saved, and nothing else changed. Sets `saved`.
void expect_fault_handled(Kind kind, const StoreView& before, const StoreView& after,
                          const Seen& seen, const QByteArray& picture, bool& saved) {
    QCOMPARE(after.integrity, QStringLiteral("ok"));
    saved = is_saved(kind, after);
    const auto critical = seen.of(QMessageBox::Critical);
    if (kind == Kind::WidthSave) {
        // Not shown to the user; the reason goes to standard error.
        QVERIFY(critical.empty());
        if (!saved)
            QVERIFY2(mentions_fault(seen.err), qPrintable(seen.err.join(QLatin1Char('\n'))));
    } else if (saved) {
        QVERIFY2(critical.empty(), qPrintable(texts_of(critical)));
    } else {
        QCOMPARE(critical.size(), size_t(1));
        QCOMPARE(critical[0].title, QStringLiteral("エラー"));
        const QString prefix = failure_prefix(kind);
        QVERIFY2(critical[0].text.startsWith(prefix), qPrintable(critical[0].text));
        QVERIFY2(is_fault_message(critical[0].text.mid(prefix.size())),
                 qPrintable(critical[0].text));
    }
    // A saved edit whose picture could not be copied says so and keeps the old picture.
    bool picture_refused = false;
    for (const auto& box : seen.of(QMessageBox::Warning)) {
        QCOMPARE(kind, Kind::EditWithPicture);
        QVERIFY2(box.text.startsWith(QStringLiteral("画像の保存に失敗しました: ")),
                 qPrintable(box.text));
        picture_refused = true;
    }
    if (picture_refused)
        QVERIFY(saved);
    expect_nothing_else_changed(kind, before, after, saved, picture_refused, picture);
    expect_pictures_match_covers(after);
}

// ---- the child process: the same writes under a file-size limit ----

void report(const QString& line) {
    std::cout << "@@ " << line.toStdString() << std::endl;
}

void report_boxes() {
    for (const auto& box : MessageBox::takeShown())
        report(QStringLiteral("BOX\t%1\t%2\t%3")
                   .arg(static_cast<int>(box.icon))
                   .arg(escaped(box.title), escaped(box.text)));
}

std::vector<MessageBox::Shown> boxes_in(const QStringList& lines) {
    std::vector<MessageBox::Shown> boxes;
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char('\t'));
        if (parts.size() != 4 || parts[0] != QStringLiteral("BOX"))
            continue;
        MessageBox::Shown box{};
        box.icon = static_cast<QMessageBox::Icon>(parts[1].toInt());
        box.title = unescaped(parts[2]);
        box.text = unescaped(parts[3]);
        boxes.push_back(box);
    }
    return boxes;
}

// --file-size-child KIND LIMIT PICTURE: opens the window on the working directory's store, runs
// the write with the file-size limit, reports the boxes, waits for "retry" or "done" on
// standard input, and with "retry" runs it again without the limit.
int run_file_size_child(int argc, char** argv) {
    QApplication app(argc, argv);
    MessageBox::setAnsweringMode(true);
    FileDialog::setAnsweringMode(true);
    const Kind kind = kind_named(QString::fromLocal8Bit(argv[2]));
    const rlim_t limit = std::stoull(argv[3]);
    const QString picture = QString::fromLocal8Bit(argv[4]);
    auto window = std::make_unique<MainWindow>();
    window->show();
    settle();
    MessageBox::takeShown();

    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
    rlimit unlimited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    rlimit limited = unlimited;
    limited.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    perform(kind, *window, picture);
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    report_boxes();

    report(QStringLiteral("PAUSE"));
    std::string answer;
    std::getline(std::cin, answer);
    if (answer == "retry") {
        perform(kind, *window, picture);
        report_boxes();
    }
    window->close();
    window.reset();
    report(QStringLiteral("DONE"));
    return 0;
}

// --picture-child HOW COMMAND: makes a store with cover A, opens the window, chooses a picture in
// the editor (adding a cover or editing A), spoils the picture as HOW says, and saves. Run as an
// unprivileged user when HOW is "unreadable" and the test runs as root, since root reads any file.
int run_picture_child(int argc, char** argv) {
    const QString how = QString::fromLocal8Bit(argv[2]);
    const bool add = std::strcmp(argv[3], "add") == 0;
    if (how == QStringLiteral("unreadable") && ::geteuid() == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            report(QStringLiteral("cannot drop root"));
            return 2;
        }
    }
    QApplication app(argc, argv);
    MessageBox::setAnsweringMode(true);
    FileDialog::setAnsweringMode(true);
    {
        StdoutCapture quiet;
        seed_store();
    }
    const QString picked = QDir::current().filePath(QStringLiteral("picked.png"));
    write_png(picked, Qt::yellow);
    auto window = std::make_unique<MainWindow>();
    window->show();
    settle();
    MessageBox::takeShown();

    if (!add)
        cover_table(*window)->selectRow(0);
    FileDialog::setNextFileName(picked);
    WhenOpened<DynamicCoverDialog> act([&](DynamicCoverDialog& dialog) {
        dialog.select_image();
        set_named(dialog, kName, add ? QStringLiteral("New") : QStringLiteral("A"));
        set_named(dialog, kInUse, QStringLiteral("9"));
        // Between choosing and saving, the picture goes away, becomes unreadable or a folder.
        if (how == QStringLiteral("vanished")) {
            QFile::remove(picked);
        } else if (how == QStringLiteral("unreadable")) {
            ::chmod(QFile::encodeName(picked).constData(), 0);
        } else if (how == QStringLiteral("folder")) {
            QFile::remove(picked);
            QDir().mkdir(picked);
        }
        dialog.save();
        report(QStringLiteral("ACCEPTED\t%1").arg(dialog.result() == QDialog::Accepted));
        if (dialog.isVisible())
            dialog.reject();
    });
    add ? window->show_add_dialog() : window->edit_selected();
    report_boxes();
    window->close();
    window.reset();
    report(QStringLiteral("DONE"));
    return 0;
}

// --hold-lock MS: takes the store's write lock in the middle of a write of its own, says so, and
// commits after MS milliseconds, or once told on standard input when MS is 0.
int run_lock_holder(int milliseconds) {
    sql::Connection conn(Database::kDatabasePath, sql::OPEN_READWRITE);
    conn.setBusyTimeout(Database::kBusyTimeoutMs);
    conn.exec("BEGIN IMMEDIATE");
    conn.exec("INSERT INTO settings (key, value) VALUES ('held by another program', '1')");
    report(QStringLiteral("LOCKED"));
    if (milliseconds > 0) {
        ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
    } else {
        std::string answer;
        std::getline(std::cin, answer);
    }
    conn.exec("COMMIT");
    return 0;
}

// Works in another folder for the life of the object.
class WorkIn {
public:
    explicit WorkIn(const QString& folder) : m_previous(QDir::currentPath()) {
        QDir::setCurrent(folder);
    }
    ~WorkIn() { QDir::setCurrent(m_previous); }
    WorkIn(const WorkIn&) = delete;
    WorkIn& operator=(const WorkIn&) = delete;

private:
    QString m_previous;
};

// A child that stays running and is read line by line.
class Child {
public:
    Child(const QStringList& arguments, const QString& folder) {
        m_process.setWorkingDirectory(folder);
        m_process.start(QCoreApplication::applicationFilePath(), arguments);
    }
    ~Child() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Reads until the child reports `line`; false when it ends or stalls first.
    bool wait_for(const QString& line) {
        QElapsedTimer clock;
        clock.start();
        while (!reports(text_lines(m_out)).contains(line)) {
            if (clock.elapsed() > 120000)
                return false;
            if (!m_process.waitForReadyRead(1000) && m_process.state() == QProcess::NotRunning)
                return false;
            m_out += m_process.readAllStandardOutput();
            m_err += m_process.readAllStandardError();
        }
        return true;
    }
    void say(const QByteArray& line) {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten();
    }
    bool finish() {
        m_process.closeWriteChannel();
        // Already ended counts as finished (waitForFinished says false then).
        const bool done =
            m_process.state() == QProcess::NotRunning || m_process.waitForFinished(120000);
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
        if (!done || m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0)
            m_err += "exit status " + QByteArray::number(m_process.exitStatus()) + ", code " +
                     QByteArray::number(m_process.exitCode());
        return done && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    // The reports since the one named `after` (all of them when it is empty).
    QStringList reports_after(const QString& after) const {
        const QStringList all = reports(text_lines(m_out));
        const qsizetype start = after.isEmpty() ? 0 : all.indexOf(after) + 1;
        return all.mid(start);
    }
    QStringList out() const { return text_lines(m_out); }
    QStringList err() const { return text_lines(m_err); }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

} // namespace

class TestWindowFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        MessageBox::setAnsweringMode(true);
        FileDialog::setAnsweringMode(true);
    }
    void init() {
        m_dir.begin();
        MessageBox::takeShown();
        FileDialog::takeAsked();
    }
    void cleanup() { m_dir.end(); }

    void diskFullDuringEachWrite_data();
    void diskFullDuringEachWrite();
    void fileSizeLimitDuringEachWrite_data();
    void fileSizeLimitDuringEachWrite();
    void readOnlyStoreEndsStartUpUntouched();
    void storeHeldByAnotherProgram();
    void storeHeldLongerThanTheWait();
    void pictureSpoiledBetweenChoosingAndSaving_data();
    void pictureSpoiledBetweenChoosingAndSaving();
    void failedCloseIsReported();
    void closingLeavesNoJournalBehind();
    void twoProgramsInOneFolder();

private:
    PerCaseWorkingDir m_dir;
};

void TestWindowFaults::diskFullDuringEachWrite_data() {
    QTest::addColumn<int>("kind_value");
    QTest::addColumn<qint64>("left_free");
    // Nothing free, and a little left, so that some writes get part of their way.
    for (const auto& [kind, name] : kKinds)
        for (const qint64 left : {qint64(0), qint64(8192), qint64(24576), qint64(49152)})
            QTest::addRow("%s, %lld bytes free", qPrintable(name), static_cast<long long>(left))
                << static_cast<int>(kind) << left;
}

void TestWindowFaults::diskFullDuringEachWrite() {
    QFETCH(int, kind_value);
    const Kind kind = static_cast<Kind>(kind_value);
    QFETCH(qint64, left_free);
    TmpfsMount disk(4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skip_reason()));
    const WorkIn work_in(disk.path());
    seed_store();
    const QByteArray picture = write_png(QStringLiteral("new-picture.png"), Qt::magenta, 300, 200);
    auto window = quiet_window();
    window->show();
    settle();
    const StoreView before = read_store(disk.path());

    QVERIFY(fill_disk(QStringLiteral("filler"), left_free));
    Seen seen;
    {
        StdoutCapture quiet;
        StderrCapture err;
        perform(kind, *window, QStringLiteral("new-picture.png"));
        seen.err = err.lines();
    }
    seen.boxes = MessageBox::takeShown();
    bool saved = false;
    expect_fault_handled(kind, before, read_store(disk.path()), seen, picture, saved);
    if (QTest::currentTestFailed())
        return;
    if (left_free == 0)
        QVERIFY2(!saved, "nothing can be saved on a full disk");

    // Space again: the program goes on, and the same write now succeeds.
    QVERIFY(QFile::remove(QStringLiteral("filler")));
    if (!saved) {
        StdoutCapture quiet;
        StderrCapture err;
        perform(kind, *window, QStringLiteral("new-picture.png"));
        QVERIFY(!mentions_fault(err.lines()));
        const auto boxes = MessageBox::takeShown();
        for (const auto& box : boxes)
            QVERIFY2(box.icon != QMessageBox::Critical && box.icon != QMessageBox::Warning,
                     qPrintable(box.text));
        const StoreView after = read_store(disk.path());
        QCOMPARE(after.integrity, QStringLiteral("ok"));
        QVERIFY(is_saved(kind, after));
        expect_pictures_match_covers(after);
    }
    StdoutCapture out;
    window->close();
    QVERIFY(!out.lines().join(QLatin1Char('\n')).contains(QStringLiteral("終了時")));
    window.reset();
    QCOMPARE(folder_entries(QStringLiteral("data")),
             (QStringList{QStringLiteral("database.db"), QStringLiteral("images")}));
}

void TestWindowFaults::fileSizeLimitDuringEachWrite_data() {
    QTest::addColumn<int>("kind_value");
    QTest::addColumn<QString>("limit");
    // Below any journal, inside the database file, and past it.
    for (const auto& [kind, name] : kKinds)
        for (const char* limit : {"0", "4096", "half", "file+8192", "file+1048576"})
            QTest::addRow("%s, limit %s", qPrintable(name), limit)
                << static_cast<int>(kind) << QString::fromLatin1(limit);
}

void TestWindowFaults::fileSizeLimitDuringEachWrite() {
    QFETCH(int, kind_value);
    QFETCH(QString, limit);
    const Kind kind = static_cast<Kind>(kind_value);
    seed_store();
    const QByteArray picture = write_png(QStringLiteral("new-picture.png"), Qt::magenta, 300, 200);
    {
        // The window's own start-up writes (the widths of the first layout) come first.
        auto window = quiet_window();
        window->show();
        settle();
        StdoutCapture quiet;
        window->close();
    }
    const StoreView before = read_store(m_dir.path());
    const qint64 file_size = QFileInfo(QStringLiteral("data/database.db")).size();
    qint64 bytes = limit.toLongLong();
    if (limit == QStringLiteral("half"))
        bytes = file_size / 2;
    else if (limit.startsWith(QStringLiteral("file+")))
        bytes = file_size + limit.mid(5).toLongLong();

    Child child({QStringLiteral("--file-size-child"), kind_name(kind), QString::number(bytes),
                 QStringLiteral("new-picture.png")},
                m_dir.path());
    QVERIFY(child.wait_for(QStringLiteral("PAUSE")));
    Seen seen;
    seen.boxes = boxes_in(child.reports_after(QString()));
    seen.err = child.err();
    bool saved = false;
    expect_fault_handled(kind, before, read_store(m_dir.path()), seen, picture, saved);
    if (QTest::currentTestFailed())
        return;
    if (bytes == 0)
        QVERIFY2(!saved, "nothing can be written with no file size allowed");

    child.say(saved ? "done" : "retry");
    QVERIFY(child.finish());
    const auto boxes = boxes_in(child.reports_after(QStringLiteral("PAUSE")));
    for (const auto& box : boxes)
        QVERIFY2(box.icon != QMessageBox::Critical && box.icon != QMessageBox::Warning,
                 qPrintable(box.text));
    QVERIFY(!child.out().join(QLatin1Char('\n')).contains(QStringLiteral("終了時")));
    const StoreView after = read_store(m_dir.path());
    QCOMPARE(after.integrity, QStringLiteral("ok"));
    QVERIFY(is_saved(kind, after));
    expect_pictures_match_covers(after);
    QCOMPARE(folder_entries(QStringLiteral("data")),
             (QStringList{QStringLiteral("database.db"), QStringLiteral("images")}));
}

void TestWindowFaults::readOnlyStoreEndsStartUpUntouched() {
    TmpfsMount disk(4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skip_reason()));
    QByteArray bytes;
    QStringList images;
    {
        const WorkIn work_in(disk.path());
        seed_store();
        bytes = file_bytes(QStringLiteral("data/database.db"));
        images = folder_entries(QStringLiteral("data/images"));
    }
    // As root, file permissions would not stop a write: the whole file system is read-only.
    QVERIFY(disk.remount_read_only());

    QProcess program;
    program.setWorkingDirectory(disk.path());
    program.start(QStringLiteral(CORVANE_EXECUTABLE), {});
    QVERIFY(program.waitForFinished(60000));
    const QString err = QString::fromUtf8(program.readAllStandardError());
    const QString out = QString::fromUtf8(program.readAllStandardOutput());

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.exitCode() != 0);
    QVERIFY2(err.contains(QStringLiteral("not writable")) ||
                 err.contains(QStringLiteral("readonly database")),
             qPrintable(err));
    QVERIFY2(!out.contains(QStringLiteral("データベース情報")), qPrintable(out)); // no window
    QCOMPARE(file_bytes(disk.path() + QStringLiteral("/data/database.db")), bytes);
    QCOMPARE(folder_entries(disk.path() + QStringLiteral("/data/images")), images);
}

void TestWindowFaults::storeHeldByAnotherProgram() {
    seed_store();
    auto window = quiet_window();
    window->show();
    settle();
    const StoreView before = read_store(m_dir.path());
    // The other program gives the store back while this write waits for it.
    Child holder({QStringLiteral("--hold-lock"), QStringLiteral("300")}, m_dir.path());
    QVERIFY(holder.wait_for(QStringLiteral("LOCKED")));
    {
        StdoutCapture quiet;
        // Adding reads the cover order before it writes: the write lock must be taken first,
        // or SQLite could not wait for the other program and would fail at once.
        perform(Kind::Add, *window, QString());
    }
    QVERIFY2(holder.finish(), qPrintable(holder.err().join(QLatin1Char('\n'))));
    for (const auto& box : MessageBox::takeShown())
        QVERIFY2(box.icon != QMessageBox::Critical, qPrintable(box.text));
    const StoreView after = read_store(m_dir.path());
    QCOMPARE(after.integrity, QStringLiteral("ok"));
    QVERIFY(is_saved(Kind::Add, after));
    QVERIFY(after.settings.contains(QStringLiteral("held by another program|1")));
    QCOMPARE(after.covers.mid(0, before.covers.size()), before.covers);
    expect_pictures_match_covers(after);
}

void TestWindowFaults::storeHeldLongerThanTheWait() {
    seed_store();
    auto window = quiet_window();
    window->show();
    settle();
    const StoreView before = read_store(m_dir.path());
    Child holder({QStringLiteral("--hold-lock"), QStringLiteral("0")}, m_dir.path());
    QVERIFY(holder.wait_for(QStringLiteral("LOCKED")));

    {
        StdoutCapture quiet;
        perform(Kind::Delete, *window, QString());
    }
    const Seen seen{MessageBox::takeShown(), {}};
    const auto critical = seen.of(QMessageBox::Critical);
    holder.say("release");
    QVERIFY2(holder.finish(), qPrintable(holder.err().join(QLatin1Char('\n'))));

    QCOMPARE(critical.size(), size_t(1));
    QCOMPARE(critical[0].text, QStringLiteral("削除中にエラーが発生しました: database is locked"));
    const StoreView after = read_store(m_dir.path());
    QCOMPARE(after.integrity, QStringLiteral("ok"));
    QCOMPARE(after.covers, before.covers);
    expect_pictures_match_covers(after);
    // Once the other program is done, the same delete goes through.
    {
        StdoutCapture quiet;
        perform(Kind::Delete, *window, QString());
    }
    const Seen retried{MessageBox::takeShown(), {}};
    QVERIFY(retried.of(QMessageBox::Critical).empty());
    QVERIFY(is_saved(Kind::Delete, read_store(m_dir.path())));
}

void TestWindowFaults::pictureSpoiledBetweenChoosingAndSaving_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reason");
    for (const char* command : {"add", "edit"}) {
        QTest::addRow("vanished, %s", command)
            << QStringLiteral("vanished") << QString::fromLatin1(command)
            << QString::fromLocal8Bit(std::strerror(ENOENT));
        QTest::addRow("unreadable, %s", command)
            << QStringLiteral("unreadable") << QString::fromLatin1(command)
            << QString::fromLocal8Bit(std::strerror(EACCES));
        QTest::addRow("a folder, %s", command)
            << QStringLiteral("folder") << QString::fromLatin1(command)
            << QString::fromLocal8Bit(std::strerror(EISDIR));
    }
}

void TestWindowFaults::pictureSpoiledBetweenChoosingAndSaving() {
    QFETCH(QString, how);
    QFETCH(QString, command);
    QFETCH(QString, reason);
    // The child may run as an unprivileged user: it must be able to work in this folder.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777)));

    const ChildRun run =
        run_self({QStringLiteral("--picture-child"), how, command}, m_dir.path(), 120000);
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY2(run.exit_code == 0, qPrintable(run.err.join(QLatin1Char('\n'))));
    const QStringList said = reports(run.out);
    QVERIFY2(said.contains(QStringLiteral("ACCEPTED\t1")),
             qPrintable(said.join(QLatin1Char('\n'))));
    const auto boxes = boxes_in(said);
    // The values are saved; the picture is not, and the user is told why.
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes[0].title, QStringLiteral("エラー"));
    QVERIFY2(boxes[0].text.startsWith(QStringLiteral("画像の保存に失敗しました: ")) &&
                 boxes[0].text.contains(reason),
             qPrintable(boxes[0].text));

    const StoreView after = read_store(m_dir.path());
    QCOMPARE(after.integrity, QStringLiteral("ok"));
    const CoverView cover = after.cover_named(
        command == QStringLiteral("add") ? QStringLiteral("New") : QStringLiteral("A"));
    QCOMPARE(cover.count, QStringLiteral("9"));
    if (command == QStringLiteral("add")) {
        QCOMPARE(cover.image_path, QString());
    } else {
        QCOMPARE(cover.image_path, QDir::toNativeSeparators(QStringLiteral("data/images/A.png")));
        QVERIFY(!cover.picture.isEmpty()); // the old picture stays
    }
    expect_pictures_match_covers(after);
}

void TestWindowFaults::failedCloseIsReported() {
    seed_store();
    auto window = quiet_window();
    window->show();
    settle();
    // A statement still open on the connection makes SQLite refuse to close it.
    auto pending = std::make_unique<sql::Statement>(window->db->conn(), "SELECT id FROM covers");
    QVERIFY(pending->executeStep());

    StdoutCapture out;
    QVERIFY(window->close());
    const QStringList lines = out.lines();

    QCOMPARE(lines, QStringList{QStringLiteral("終了時にエラーが発生しました: unable to close "
                                               "due to unfinalized statements or unfinished "
                                               "backups")});
    QVERIFY(!window->isVisible());
    QVERIFY(window->db->is_open());
    pending.reset();
    window->db->close();
    QVERIFY(!window->db->is_open());
    QCOMPARE(read_store(m_dir.path()).integrity, QStringLiteral("ok"));
}

void TestWindowFaults::closingLeavesNoJournalBehind() {
    seed_store();
    const QByteArray picture = write_png(QStringLiteral("new-picture.png"), Qt::magenta);
    auto window = quiet_window();
    window->show();
    settle();
    {
        StdoutCapture quiet;
        for (const auto& [kind, name] : kKinds)
            perform(kind, *window, QStringLiteral("new-picture.png"));
    }
    for (const auto& box : MessageBox::takeShown())
        QVERIFY2(box.icon != QMessageBox::Critical && box.icon != QMessageBox::Warning,
                 qPrintable(box.text));
    StdoutCapture out;
    QVERIFY(window->close());
    QCOMPARE(out.lines(), QStringList());
    window.reset();

    QCOMPARE(folder_entries(QStringLiteral("data")),
             (QStringList{QStringLiteral("database.db"), QStringLiteral("images")}));
    const StoreView after = read_store(m_dir.path());
    QCOMPARE(after.integrity, QStringLiteral("ok"));
    // Added New, edited A, deleted B, added a header, moved A behind the others, saved a width.
    QCOMPARE(after.names(),
             (QStringList{QStringLiteral("C"), QStringLiteral("New"), QStringLiteral("A")}));
    for (const Kind kind :
         {Kind::Add, Kind::EditWithPicture, Kind::Delete, Kind::HeaderChange, Kind::WidthSave})
        QVERIFY2(is_saved(kind, after), qPrintable(kind_name(kind)));
    QCOMPARE(after.cover_named(QStringLiteral("A")).picture, picture);
    expect_pictures_match_covers(after);
}

void TestWindowFaults::twoProgramsInOneFolder() {
    seed_store();
    const StoreView before = read_store(m_dir.path());
    const QByteArray done = QStringLiteral("データベースの整合性チェックが完了しました").toUtf8();
    std::vector<std::unique_ptr<QProcess>> programs;
    for (int i = 0; i < 2; ++i) {
        auto program = std::make_unique<QProcess>();
        program->setWorkingDirectory(m_dir.path());
        program->start(QStringLiteral(CORVANE_EXECUTABLE), {});
        QVERIFY(program->waitForStarted());
        programs.push_back(std::move(program));
    }
    std::vector<QByteArray> out(2);
    for (int i = 0; i < 2; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(
            (out[size_t(i)] += programs[size_t(i)]->readAllStandardOutput()).count(done) >= 2,
            60000);
    for (auto& program : programs) {
        program->terminate();
        QVERIFY(program->waitForFinished(60000));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        const QString err = QString::fromUtf8(program->readAllStandardError());
        QVERIFY2(!err.contains(QStringLiteral("locked")), qPrintable(err));
    }
    const StoreView after = read_store(m_dir.path());
    QCOMPARE(after.integrity, QStringLiteral("ok"));
    QCOMPARE(after.covers, before.covers);
    QCOMPARE(after.headers, before.headers);
    QCOMPARE(folder_entries(QStringLiteral("data")),
             (QStringList{QStringLiteral("database.db"), QStringLiteral("images")}));
}

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--file-size-child") == 0)
        return run_file_size_child(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "--picture-child") == 0)
        return run_picture_child(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--hold-lock") == 0)
        return run_lock_holder(std::atoi(argv[2]));
    QApplication app(argc, argv);
    TestWindowFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_faults.moc"
