#pragma once
// Shared test fixture: every test case runs in a fresh temporary working directory,
// because the store works relative to the working directory (data/database.db).

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A text written in the source as UTF-8, such as a Japanese label.
inline QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

class TempWorkingDir {
public:
    TempWorkingDir() : m_previous(QDir::currentPath()) {
        QVERIFY2(m_dir.isValid(), "cannot create a temporary directory");
        QDir::setCurrent(m_dir.path());
    }
    ~TempWorkingDir() { QDir::setCurrent(m_previous); }
    TempWorkingDir(const TempWorkingDir&) = delete;
    TempWorkingDir& operator=(const TempWorkingDir&) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QString m_previous;
    QTemporaryDir m_dir;
};

// Use in a QObject test class: call begin() from init() and end() from cleanup().
class PerCaseWorkingDir {
public:
    void begin() { m_dir = std::make_unique<TempWorkingDir>(); }
    void end() { m_dir.reset(); }
    QString path() const { return m_dir->path(); }
    QString filePath(const QString& name) const { return m_dir->filePath(name); }

private:
    std::unique_ptr<TempWorkingDir> m_dir;
};
