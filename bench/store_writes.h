#pragma once
// The store's half of each edit in corvane_bench: the command or the undo step alone, through
// the store objects without a window, on a copy of the window's catalogue, timed in turn with
// the window's own action; and the bounds the window's whole action keeps against it.

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class CollectionCommands;
class Database;
class HeaderManager;
class ImageManager;
class PictureTrash;

namespace bench {

// A copy of a catalogue in a folder of its own beside it, opened with the store objects the
// window opens. The store's paths are relative to the working folder, so every use goes through
// in_copy.
class StoreCopy {
public:
    // Copies the catalogue in the working folder: the database file, and the pictures as links
    // (no edit writes a picture in place).
    StoreCopy();
    ~StoreCopy();
    StoreCopy(const StoreCopy&) = delete;
    StoreCopy& operator=(const StoreCopy&) = delete;

    // Runs work with the copy's folder as the working folder.
    void in_copy(const std::function<void()>& work);

    Database& db() { return *m_db; }
    HeaderManager& headers() { return *m_headers; }
    PictureTrash& trash() { return *m_trash; }
    CollectionCommands& commands() { return *m_commands; }

private:
    QTemporaryDir m_folder;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<HeaderManager> m_headers;
    std::unique_ptr<ImageManager> m_images;
    std::unique_ptr<PictureTrash> m_trash;
    std::unique_ptr<CollectionCommands> m_commands;
};

// One side of an edit: an untimed prepare and the timed action, which returns its own time in
// milliseconds (a save through the editor times itself from the press of 保存).
struct TimedAction {
    std::function<void()> prepare;
    std::function<double()> act;
};

// The store write of each edit the bench times, by the window action's name: "save an edited
// cover", "delete a cover", "reorder drop", "undo a delete", ... `saved_row` is the row of the
// cover the window saves.
std::map<QString, TimedAction> store_writes(StoreCopy& copy, int saved_row);

// The medians of the window's action and its store write, timed in turn: one commit's wait for
// the disk moves by a millisecond from one moment to the next, and the two would otherwise meet
// different moments. Each pair alternates which side goes first.
struct InTurn {
    double window_ms = 0;
    double store_ms = 0;
};
InTurn time_in_turn(int repeats, const TimedAction& window, const TimedAction& store,
                    StoreCopy& copy);

// One action of the window against its store write and its absolute bound.
struct Bounded {
    QString action;
    int covers = 0;
    double window_ms = 0;
    double store_ms = 0;    // 0 for an action without a store write
    double bound_ms = 0;    // the absolute bound at this size; 0 for none
    double bound_ratio = 0; // the bound on window / store; 0 for none
};

// Prints the bounds table and the growth of a save from 10,000 to 100,000 covers.
void print_bounds(const std::vector<Bounded>& rows);

} // namespace bench
