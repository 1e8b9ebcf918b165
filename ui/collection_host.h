#pragma once
// What the settings window's データ page needs of the open collection. The main window, which
// owns the store objects, provides it.

class Database;
class HeaderManager;
class ImageManager;

class CollectionHost {
public:
    virtual ~CollectionHost() = default;

    virtual Database& collection_database() = 0;
    virtual HeaderManager& collection_headers() = 0;
    virtual ImageManager& collection_images() = 0;

    // Releases every store object and closes the connection, so that the files can be
    // replaced. Throws when the connection cannot be closed.
    virtual void close_collection() = 0;
    // Makes the store objects anew on the files in data/; throws when they cannot be made.
    virtual void open_collection() = 0;
    // The headers or covers changed under the window: columns, filter choices, table and
    // statistics follow, as after a header change.
    virtual void collection_changed() = 0;

    // Around a change made from outside the main window (an import): what changes between the
    // two calls becomes one step of the main window's undo history, named `what`.
    virtual void begin_change() {}
    virtual void end_change(const QString& what) { (void)what; }
};
