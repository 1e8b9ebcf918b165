// A cover's picture through the main window and the editor: a chosen file that is no picture is
// refused and the current picture kept; long cover names still give pictures; "画像を削除"
// removes a picture after the commit; a stored path that leads out of the image folder is never
// removed or replaced, by the delete, the replacement, the removal or a restore.

#include "collection_support.h"
#include "fault_support.h"
#include "sql_support.h"
#include "test_support.h"
#include "window_support.h"

#include "transfer/collection_backup.h"
#include "ui/data_page.h"
#include "ui/file_dialog.h"
#include "ui/image_preview.h"
#include "ui/message_box.h"
#include "ui/settings_dialog.h"
#include "ui/sortable_table.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

#include <functional>

namespace {

// The cover's name also decides its picture's file name: a cover named Mint that is given
// photo.jpg ends up with data/images/Mint.jpg, so the tests can state the expected file in
// advance.
const QString kName = QStringLiteral("カバー名");
const QString kAuthor = QStringLiteral("作者名");

// Handling one event can queue another, so the queue is run several times. This lets no time pass:
// work that hangs on a delay needs a real wait, as the test of the long path has.
void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// A 40 by 30 picture in a single colour, encoded in memory. Different colours give different
// bytes, so comparing a file's bytes shows which picture it holds.
QByteArray image_bytes(QRgb colour, const char* format = "PNG") {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A relative path in the form the database stores, so the same string serves to reach the file on
// disk and to state the expected value of a cover's path.
QString images_path(const QString& name) {
    return QStringLiteral("data/images/") + name;
}

// Runs `act` in the editor the main window opens for row 0, or for a new cover when `row` is
// negative; an editor still open afterwards is cancelled.
void in_editor(MainWindow& window, int row, const std::function<void(DynamicCoverDialog&)>& act) {
    // The handler has to be in place before the window is told to open the editor, because `act`
    // runs from inside that opening.
    WhenOpened<DynamicCoverDialog> opened([&](DynamicCoverDialog& dialog) {
        act(dialog);
        // Still open means that `act` did not save, or that the save failed and left the editor
        // up. Rejecting it is also how the "cancelled" case cancels.
        if (dialog.isVisible())
            dialog.reject();
    });
    StdoutCapture quiet;
    if (row < 0) {
        window.show_add_dialog();
    } else {
        // edit_selected() takes no row, so the selection has to be made first.
        cover_table(window)->selectRow(row);
        window.edit_selected();
    }
    settle();
    // If no editor opened, the checks inside `act` were skipped without a word, so that counts as
    // a failure here. QVERIFY returns from this helper only; the calling test carries on with its
    // own checks.
    QVERIFY(opened.opened());
}

void choose(DynamicCoverDialog& dialog, const QString& path) {
    // The answer is queued before the click, since the click is what asks for a file name.
    FileDialog::setNextFileName(path);
    button_with_text(&dialog, QStringLiteral("画像を選択"))->click();
}

void save(DynamicCoverDialog& dialog) {
    button_with_text(&dialog, QStringLiteral("保存"))->click();
}

QPushButton* remove_button(DynamicCoverDialog& dialog) {
    return button_with_text(&dialog, QStringLiteral("画像を削除"));
}

bool shows_no_image(const MainWindow& window) {
    // isHidden() gives the label's own state, while isVisible() would also be false whenever a
    // parent is not shown.
    return !preview_of(window)->no_image_label->isHidden();
}

} // namespace

// QtTest runs init() and cleanup() around each data row as well as each plain test, so no row sees
// the files, covers or message boxes of another.
class TestCoverEditorPictures : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir.begin();
        // The program runs one folder down, so that "../" paths stay inside the test's folder.
        QVERIFY(QDir().mkpath(QStringLiteral("work")));
        QDir::setCurrent(QStringLiteral("work"));
        MessageBox::setAnsweringMode(true);
        FileDialog::setAnsweringMode(true);
        // Discards boxes recorded earlier, so that the exact box counts in the tests start from
        // zero.
        MessageBox::takeShown();
        // Made only after the current folder is set, because the paths in use, such as
        // data/images, are relative to it. Answering mode is on by then too, so a box or file
        // dialog takes its answer from the test.
        m_window = quiet_window();
        m_window->resize(1200, 700);
        m_window->show();
    }
    void cleanup() {
        // The window goes first, while its folder is still there and boxes are still answered;
        // m_dir.end() comes last for the same reason.
        m_window.reset();
        MessageBox::setAnsweringMode(false);
        FileDialog::setAnsweringMode(false);
        m_dir.end();
    }

    void chosen_files_data();
    void chosen_files();
    void long_names_keep_their_pictures_data();
    void long_names_keep_their_pictures();
    void remove_button_follows_the_picture();
    void a_long_path_keeps_the_buttons_in_view();
    void removed_picture_goes_after_the_commit_data();
    void removed_picture_goes_after_the_commit();
    void outside_paths_data();
    void outside_paths();
    void restore_drops_outside_paths();

private:
    // A cover named Mint whose picture is data/images/Mint.png, shown in the table.
    int64_t cover_with_picture() {
        write_file(images_path(QStringLiteral("Mint.png")), image_bytes(qRgb(200, 0, 0)));
        return cover_with_path(images_path(QStringLiteral("Mint.png")));
    }
    // Writes the path straight into the database instead of going through the editor, which lets a
    // test store paths that lead anywhere. The covers made here are all named Mint.
    int64_t cover_with_path(const QString& path) {
        const int64_t id = add_cover_with(*m_window, {{kName, QStringLiteral("Mint")}});
        m_window->db->update_cover(Cover{id, path});
        // The update went past the window, so the table has to be reloaded before a row or preview
        // can reflect the new path.
        quiet_reload(*m_window);
        return id;
    }
    // The cover must exist, as the result of get_cover() is dereferenced unchecked; a test that
    // has deleted the cover asks get_cover() itself. An empty result means a cover without a
    // picture.
    std::optional<QString> stored_path(int64_t id) {
        return m_window->db->get_cover(id)->image_path;
    }

    PerCaseWorkingDir m_dir;
    // Declared after m_dir, so that it is also destroyed before it if cleanup() has not already
    // reset it.
    std::unique_ptr<MainWindow> m_window;
};

// `kind` selects the file the test prepares, an empty `reason` means the file is accepted, and
// `stored` is the one name expected in the image folder afterwards.
void TestCoverEditorPictures::chosen_files_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("stored");

    const QString kept = QStringLiteral("Mint.png");
    QTest::newRow("text file named .png")
        << QStringLiteral("text") << QStringLiteral("対応している画像の形式ではありません") << kept;
    QTest::newRow("empty file") << QStringLiteral("empty") << QStringLiteral("空のファイルです")
                                << kept;
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("フォルダーです") << kept;
    QTest::newRow("missing file") << QStringLiteral("missing")
                                  << QStringLiteral("ファイルが見つかりません") << kept;
    // A PNG cut short is still recognised as one, and taken as the user's file.
    QTest::newRow("truncated PNG") << QStringLiteral("truncated") << QString() << kept;
    // The extension follows the chosen file, so the stored name changes from Mint.png to Mint.jpg.
    // The truncated PNG keeps the name Mint.png, and only its bytes show that it replaced the old
    // picture.
    QTest::newRow("good JPEG") << QStringLiteral("jpeg") << QString() << QStringLiteral("Mint.jpg");
}

// A file Qt cannot read as a picture is refused when chosen, naming it; the cover keeps its
// picture, path and file. A picture is taken and replaces the old one on save.
void TestCoverEditorPictures::chosen_files() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QFETCH(QString, stored);
    const int64_t id = cover_with_picture();
    const QByteArray old_picture = file_bytes(images_path(QStringLiteral("Mint.png")));
    // Shared by all kinds but the JPEG, so the refused ones all carry a picture's extension and
    // have to be refused for what they are. "missing" has no branch below: nothing is created
    // under this name.
    QString chosen = QStringLiteral("chosen.png");
    if (kind == QStringLiteral("text")) {
        write_file(chosen, QByteArray("this is not a picture\n").repeated(20));
    } else if (kind == QStringLiteral("empty")) {
        write_file(chosen, QByteArray());
    } else if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir().mkpath(chosen));
    } else if (kind == QStringLiteral("truncated")) {
        const QByteArray whole = image_bytes(qRgb(0, 200, 0));
        // The first half keeps the PNG signature at the start of the file, which is enough to
        // recognise the format, but loses the end of the picture data.
        write_file(chosen, whole.left(whole.size() / 2));
    } else if (kind == QStringLiteral("jpeg")) {
        chosen = QStringLiteral("photo.jpg");
        write_file(chosen, image_bytes(qRgb(0, 0, 200), "JPG"));
    }
    const QByteArray chosen_bytes = file_bytes(chosen);

    // Copied out while the editor is open, because the dialog can be reached only inside the
    // callback.
    QString label_after_choosing;
    in_editor(*m_window, 0, [&](DynamicCoverDialog& dialog) {
        choose(dialog, chosen);
        label_after_choosing = dialog.image_label->text();
        // A second change in the same edit shows that a refused picture does not stop the other
        // values from being saved.
        set_named(dialog, kAuthor, QStringLiteral("Ann"));
        save(dialog);
    });

    const auto boxes = MessageBox::takeShown();
    if (reason.isEmpty()) {
        QCOMPARE(boxes.size(), size_t(0));
        QCOMPARE(label_after_choosing, QStringLiteral("画像: ") + chosen);
        // The stored file equals the chosen one byte for byte, so it was copied and not encoded
        // again.
        QCOMPARE(file_bytes(images_path(stored)), chosen_bytes);
    } else {
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(boxes[0].title, QStringLiteral("入力エラー"));
        QCOMPARE(boxes[0].text, QStringLiteral("「%1」は画像として読み込めません: %2\n"
                                               "画像は変更されていません。")
                                    .arg(chosen, reason));
        // After a refusal the label still names the picture the cover already had.
        QCOMPARE(label_after_choosing, QStringLiteral("画像: ") + images_path(stored));
        QCOMPARE(file_bytes(images_path(stored)), old_picture);
    }
    // The values are saved either way; the image folder holds the one picture.
    QCOMPARE(m_window->header_manager->get_field_value(id, header_id(*m_window, kAuthor)),
             std::optional<QString>(QStringLiteral("Ann")));
    QCOMPARE(stored_path(id), std::optional<QString>(images_path(stored)));
    // For the JPEG this also proves that the old Mint.png is gone, since exactly one entry is
    // allowed.
    QCOMPARE(folder_entries(QStringLiteral("data/images")), QStringList{stored});
    // The cut-short PNG is taken as a file but need not decode, so nothing is expected of its
    // preview.
    if (kind != QStringLiteral("truncated"))
        QVERIFY(!shows_no_image(*m_window));
}

void TestCoverEditorPictures::long_names_keep_their_pictures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");

    // Ten characters of three UTF-8 bytes each, so 30 bytes. Sixty characters take 180 bytes and
    // fit; of 120 or 300, 66 remain (198 bytes), as a 67th would make 201. The ASCII names take
    // one byte a character: 120 fit whole and 300 are cut to 200.
    const QString kana = QStringLiteral("あいうえおかきくけこ");
    const QString ascii = QStringLiteral("abcdefghij");
    QTest::newRow("60 Japanese") << kana.repeated(6) << kana.repeated(6) + QStringLiteral(".png");
    QTest::newRow("120 Japanese") << kana.repeated(12)
                                  << kana.repeated(6) + kana.left(6) + QStringLiteral(".png");
    QTest::newRow("300 Japanese") << kana.repeated(30)
                                  << kana.repeated(6) + kana.left(6) + QStringLiteral(".png");
    QTest::newRow("60 ASCII") << ascii.repeated(6) << ascii.repeated(6) + QStringLiteral(".png");
    QTest::newRow("120 ASCII") << ascii.repeated(12) << ascii.repeated(12) + QStringLiteral(".png");
    QTest::newRow("300 ASCII") << ascii.repeated(30) << ascii.repeated(20) + QStringLiteral(".png");
}

// The picture's name is cut to 200 bytes of UTF-8 on a character boundary; the cover keeps the
// whole name and gets its picture.
void TestCoverEditorPictures::long_names_keep_their_pictures() {
    QFETCH(QString, name);
    QFETCH(QString, file);
    write_file(QStringLiteral("photo.png"), image_bytes(qRgb(10, 20, 30)));

    in_editor(*m_window, -1, [&](DynamicCoverDialog& dialog) {
        set_named(dialog, kName, name);
        choose(dialog, QStringLiteral("photo.png"));
        save(dialog);
    });

    QCOMPARE(MessageBox::takeShown().size(), size_t(0));
    // The collection starts without covers, so the one just added is in row 0.
    const int64_t id = cover_table(*m_window)->cover_model()->cover_id(0);
    QCOMPARE(m_window->header_manager->get_field_value(id, header_id(*m_window, kName)),
             std::optional<QString>(name));
    QCOMPARE(folder_entries(QStringLiteral("data/images")), QStringList{file});
    // completeBaseName() drops the last extension: the limit covers the name alone, and ".png"
    // comes on top, giving up to 204 bytes.
    QVERIFY(QFileInfo(file).completeBaseName().toUtf8().size() <= 200);
    QCOMPARE(stored_path(id), std::optional<QString>(images_path(file)));
    QCOMPARE(file_bytes(images_path(file)), file_bytes(QStringLiteral("photo.png")));
    // The preview shows the selected row's picture, so the new cover is selected before looking at
    // it.
    cover_table(*m_window)->selectRow(0);
    QVERIFY(!shows_no_image(*m_window));
}

void TestCoverEditorPictures::remove_button_follows_the_picture() {
    write_file(QStringLiteral("photo.png"), image_bytes(qRgb(10, 20, 30)));
    QStringList seen;
    const auto note = [&](DynamicCoverDialog& dialog) {
        // One string for each moment, as label|button enabled|preview; the bool is formatted as 0
        // or 1. The strings are compared after the editor has closed, so a callback that did not
        // run fails the comparison too.
        seen << QStringLiteral("%1|%2|%3")
                    .arg(dialog.image_label->text())
                    .arg(remove_button(dialog)->isEnabled())
                    .arg(dialog.preview_label->pixmap().isNull() ? QStringLiteral("empty")
                                                                 : QStringLiteral("picture"));
    };
    in_editor(*m_window, -1, [&](DynamicCoverDialog& dialog) {
        note(dialog);
        choose(dialog, QStringLiteral("photo.png"));
        note(dialog);
        remove_button(dialog)->click();
        note(dialog);
        set_named(dialog, kName, QStringLiteral("Mint"));
        save(dialog);
    });

    // The label tells a picture not yet chosen (未選択) from one taken away (なし), although the button
    // is disabled and the preview empty in both.
    QCOMPARE(seen, (QStringList{QStringLiteral("画像: 未選択|0|empty"),
                                QStringLiteral("画像: photo.png|1|picture"),
                                QStringLiteral("画像: なし|0|empty")}));
    // A picture chosen and then removed is never copied.
    QCOMPARE(folder_entries(QStringLiteral("data/images")), QStringList());
    QCOMPARE(stored_path(cover_table(*m_window)->cover_model()->cover_id(0)), std::nullopt);
}

// The path line gives way to the buttons; the whole path stays in its tooltip.
void TestCoverEditorPictures::a_long_path_keeps_the_buttons_in_view() {
    // Four nested folders of 33 characters each, slash included: 132 characters before the file
    // name, meant to be wider than the path line can show.
    const QString folder = QStringLiteral("a-folder-with-a-rather-long-name/").repeated(4);
    write_file(folder + QStringLiteral("photo.png"), image_bytes(qRgb(10, 20, 30)));
    in_editor(*m_window, -1, [&](DynamicCoverDialog& dialog) {
        choose(dialog, folder + QStringLiteral("photo.png"));
        QTest::qWait(50); // the layouts settle
        QCOMPARE(dialog.image_label->toolTip(),
                 QStringLiteral("画像: ") + folder + QStringLiteral("photo.png"));
        // Inside the part of the scroll area that is seen (it never scrolls sideways).
        QWidget* seen = dialog.findChild<QScrollArea*>()->viewport();
        for (QPushButton* button :
             {button_with_text(&dialog, QStringLiteral("画像を選択")), remove_button(dialog)}) {
            // The button's rectangle in the viewport's own coordinates. contains() asks for the
            // whole button, so one that is cut off at an edge fails as well.
            const QRect shown(button->mapTo(seen, QPoint(0, 0)), button->size());
            QVERIFY2(seen->rect().contains(shown), qPrintable(button->text()));
        }
    });
}

void TestCoverEditorPictures::removed_picture_goes_after_the_commit_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("saved") << QStringLiteral("saved");
    QTest::newRow("cancelled") << QStringLiteral("cancelled");
    QTest::newRow("save fails") << QStringLiteral("fails");
    QTest::newRow("removed, then another chosen") << QStringLiteral("replaced");
}

// "画像を削除" clears the path in the values' transaction and removes the file once it has
// committed; a cancel or a failed save keeps both.
void TestCoverEditorPictures::removed_picture_goes_after_the_commit() {
    QFETCH(QString, how);
    const int64_t id = cover_with_picture();
    const QByteArray old_picture = file_bytes(images_path(QStringLiteral("Mint.png")));
    write_file(QStringLiteral("other.jpg"), image_bytes(qRgb(0, 0, 200), "JPG"));
    cover_table(*m_window)->selectRow(0);
    // Makes sure the picture was on show to begin with; otherwise finding no image after the
    // removal would prove nothing.
    QVERIFY(!shows_no_image(*m_window));
    // The trigger refuses any new row in cover_fields, so the save fails while writing the values.
    // The cleared path belongs to the same transaction and has to be undone with them. It is added
    // after the cover exists, so that it affects only the save under test.
    if (how == QStringLiteral("fails"))
        m_window->db->conn().exec("CREATE TRIGGER refuse BEFORE INSERT ON cover_fields "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END");

    in_editor(*m_window, 0, [&](DynamicCoverDialog& dialog) {
        QVERIFY(remove_button(dialog)->isEnabled());
        remove_button(dialog)->click();
        if (how == QStringLiteral("replaced"))
            choose(dialog, QStringLiteral("other.jpg"));
        // When cancelled, the editor is simply left open and in_editor() rejects it.
        if (how != QStringLiteral("cancelled"))
            save(dialog);
    });

    const auto boxes = MessageBox::takeShown();
    // Only the failed save reports anything; removing, replacing and cancelling ask no question.
    QCOMPARE(boxes.size(), size_t(how == QStringLiteral("fails") ? 1 : 0));
    if (how == QStringLiteral("saved")) {
        QCOMPARE(stored_path(id), std::nullopt);
        QCOMPARE(folder_entries(QStringLiteral("data/images")), QStringList());
        QVERIFY(shows_no_image(*m_window));
    } else if (how == QStringLiteral("replaced")) {
        // The removal is overtaken by the later choice: the cover ends up with the new file under
        // its own extension, and the old Mint.png is gone from the folder.
        QCOMPARE(stored_path(id), std::optional<QString>(images_path(QStringLiteral("Mint.jpg"))));
        QCOMPARE(folder_entries(QStringLiteral("data/images")),
                 QStringList{QStringLiteral("Mint.jpg")});
        QVERIFY(!shows_no_image(*m_window));
    } else {
        // Cancelled and failed saves end alike, with the path still stored and the file unchanged.
        QCOMPARE(stored_path(id), std::optional<QString>(images_path(QStringLiteral("Mint.png"))));
        QCOMPARE(file_bytes(images_path(QStringLiteral("Mint.png"))), old_picture);
    }
}

// `left_alone` says whether standard error must name the path as one that was not touched.
void TestCoverEditorPictures::outside_paths_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("left_alone");

    // Five stored paths for each of three actions make 15 rows.
    for (const QString& action :
         {QStringLiteral("delete"), QStringLiteral("replace"), QStringLiteral("remove")}) {
        const auto row = [&](const char* name, const QString& stored, bool left_alone) {
            QTest::newRow(qPrintable(action + QStringLiteral(": ") + QString::fromUtf8(name)))
                << stored << action << left_alone;
        };
        // QtTest collects the rows before init() runs, so the test's folder is not known yet; the
        // test puts it in place of "<top>".
        row("absolute path outside", QStringLiteral("<top>/thesis.docx"), true);
        row("../thesis.docx", QStringLiteral("../thesis.docx"), true);
        // Starts like a path in the image folder, but resolves to data/thesis.docx. Comparing the
        // beginning of the text would not tell.
        row("data/images/../thesis.docx", QStringLiteral("data/images/../thesis.docx"), true);
        // Has no ".." at all; it is outside only because `linked` is a link to another folder.
        row("through a linked folder", QStringLiteral("data/images/linked/thesis.docx"), true);
        // The link is an entry of the image folder: it goes, and the file it points to stays.
        row("a link to a file outside", QStringLiteral("data/images/link.docx"), false);
    }
}

// Deleting the cover, giving it a new picture or removing its picture goes ahead; the file
// outside stays byte for byte, and standard error says which path was left alone.
void TestCoverEditorPictures::outside_paths() {
    QFETCH(QString, stored);
    QFETCH(QString, action);
    QFETCH(bool, left_alone);
    const QString top = m_dir.path();
    // One file for each way out, with different contents: this one for the absolute path, "../"
    // and the linked file, data/thesis.docx for the ".." after data/images, and
    // outside/thesis.docx for the linked folder.
    write_file(m_dir.filePath(QStringLiteral("thesis.docx")), QByteArrayLiteral("my thesis"));
    write_file(QStringLiteral("data/thesis.docx"), QByteArrayLiteral("my notes"));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("outside"))));
    write_file(m_dir.filePath(QStringLiteral("outside/thesis.docx")), QByteArrayLiteral("mine"));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("outside")),
                        images_path(QStringLiteral("linked"))));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("thesis.docx")),
                        images_path(QStringLiteral("link.docx"))));
    write_file(QStringLiteral("photo.png"), image_bytes(qRgb(10, 20, 30)));
    // Replaced before the cover is made, so the database and the message expected below hold the
    // same text.
    stored.replace(QStringLiteral("<top>"), top);
    const int64_t id = cover_with_path(stored);

    // Starts after the preparations, so only what the action itself writes is captured.
    StderrCapture errors;
    if (action == QStringLiteral("delete")) {
        cover_table(*m_window)->selectRow(0);
        // Deleting asks first, so the answer is queued before the call.
        MessageBox::setNextAnswer(QMessageBox::Yes);
        StdoutCapture quiet;
        m_window->delete_selected();
    } else {
        in_editor(*m_window, 0, [&](DynamicCoverDialog& dialog) {
            if (action == QStringLiteral("replace"))
                choose(dialog, QStringLiteral("photo.png"));
            else
                remove_button(dialog)->click();
            save(dialog);
        });
    }
    const QStringList lines = errors.lines();

    QCOMPARE(file_bytes(m_dir.filePath(QStringLiteral("thesis.docx"))),
             QByteArrayLiteral("my thesis"));
    QCOMPARE(file_bytes(QStringLiteral("data/thesis.docx")), QByteArrayLiteral("my notes"));
    QCOMPARE(file_bytes(m_dir.filePath(QStringLiteral("outside/thesis.docx"))),
             QByteArrayLiteral("mine"));
    const QString line =
        QStringLiteral("画像フォルダーの外を指すため、そのままにしました: ") + stored;
    // Checked in both directions: a path left alone must be reported, and the link that is removed
    // must not be.
    QCOMPARE(lines.contains(line), left_alone);
    if (action == QStringLiteral("delete")) {
        QCOMPARE(m_window->db->get_cover(id), std::nullopt);
        QCOMPARE(cover_table(*m_window)->rowCount(), 0);
    } else if (action == QStringLiteral("replace")) {
        // The new picture is named after the cover and put in the image folder, whatever the old
        // path was.
        QCOMPARE(stored_path(id), std::optional<QString>(images_path(QStringLiteral("Mint.png"))));
        QCOMPARE(file_bytes(images_path(QStringLiteral("Mint.png"))),
                 file_bytes(QStringLiteral("photo.png")));
    } else {
        QCOMPARE(stored_path(id), std::nullopt);
    }
    // Only a link that was the cover's own picture goes.
    QCOMPARE(QFileInfo(images_path(QStringLiteral("link.docx"))).isSymLink(),
             !stored.endsWith(QStringLiteral("link.docx")));
    // The delete shows its question and nothing more; the replacement and the removal show no box,
    // even when a file is left alone.
    QCOMPARE(MessageBox::takeShown().size(), size_t(action == QStringLiteral("delete") ? 1 : 0));
}

// Picture paths in a backup that lead out of the image folder are dropped by the restore: the
// covers come back without them, and the question and the result say how many.
void TestCoverEditorPictures::restore_drops_outside_paths() {
    write_file(m_dir.filePath(QStringLiteral("thesis.docx")), QByteArrayLiteral("my thesis"));
    const int64_t kept = cover_with_picture();
    const int64_t first = cover_with_path(QStringLiteral("../thesis.docx"));
    // The program's own database: under data but outside data/images, so it counts as outside just
    // as ../thesis.docx does.
    const int64_t second = cover_with_path(QStringLiteral("data/database.db"));
    {
        StdoutCapture quiet;
        // Written straight from the connection, so the backup carries the two outside paths and
        // the restore is what has to deal with them.
        write_backup(m_window->db->conn(), QStringLiteral("backup.zip"));
    }
    SettingsDialog settings(m_window.get(), m_window.get());
    FileDialog::setNextFileName(QStringLiteral("backup.zip"));
    // Answers the question before the restore; the second box only reports the result.
    MessageBox::setNextAnswer(QMessageBox::Yes);
    {
        StdoutCapture quiet;
        settings.findChild<DataPage*>()->restore_button->click();
    }

    const auto boxes = MessageBox::takeShown();
    QCOMPARE(boxes.size(), size_t(2));
    // The opening shared by both texts. The count is 2, for `first` and `second`; the cover with
    // Mint.png is not included.
    const QString note = QStringLiteral("画像の場所が画像フォルダーの外を指しているカバー 2件は、");
    QVERIFY2(boxes[0].text.contains(note + QStringLiteral("画像なしで復元します。")),
             qPrintable(boxes[0].text));
    QCOMPARE(boxes[1].title, QStringLiteral("完了"));
    QVERIFY2(boxes[1].text.contains(note + QStringLiteral("画像なしで復元しました。")),
             qPrintable(boxes[1].text));
    // The cover whose path lies inside the folder keeps it through the same restore. The ids are
    // unchanged as well, or these lookups would not find the covers.
    QCOMPARE(stored_path(kept), std::optional<QString>(images_path(QStringLiteral("Mint.png"))));
    QCOMPARE(stored_path(first), std::nullopt);
    QCOMPARE(stored_path(second), std::nullopt);

    // Deleting the restored covers touches neither the file outside nor the store.
    for (int i = 0; i < 2; ++i) {
        // The row count is read again each time because it shrinks: of three covers, row 2 goes
        // first and then row 1.
        cover_table(*m_window)->selectRow(cover_table(*m_window)->rowCount() - 1);
        MessageBox::setNextAnswer(QMessageBox::Yes);
        StdoutCapture quiet;
        m_window->delete_selected();
    }
    QCOMPARE(file_bytes(m_dir.filePath(QStringLiteral("thesis.docx"))),
             QByteArrayLiteral("my thesis"));
    // One cover is left, and the count comes from the database that one of the dropped paths
    // pointed to, so it also shows that the store still answers.
    QCOMPARE(m_window->db->get_total_cover_count(), int64_t(1));
}

QTEST_MAIN(TestCoverEditorPictures)
#include "test_cover_editor_pictures.moc"
