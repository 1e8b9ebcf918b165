/*
 * Points a file descriptor at a temporary file while a capture object lives, which catches text
 * written through stdio as well as directly to the descriptor. Reading the lines ends the capture;
 * otherwise the destructor does.
 */
#pragma once
// Captures what the code under test writes on standard output or standard error.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

class StreamCapture {
public:
    StreamCapture(std::FILE* stream, int fd) : m_stream(stream), m_fd(fd) {
        m_file.open();
        // Text buffered earlier must reach its old target first, or it would appear in the
        // capture.
        std::fflush(m_stream);
        m_saved = ::dup(m_fd);
        ::dup2(m_file.handle(), m_fd);
    }
    ~StreamCapture() { restore(); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Stops capturing and returns everything written, as lines without the final empty one.
    QStringList lines() {
        restore();
        m_file.seek(0);
        QString text = QString::fromUtf8(m_file.readAll());
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

private:
    void restore() {
        if (m_saved < 0)
            return;
        // Text still in the buffer belongs to the capture, so it is flushed before switching back.
        std::fflush(m_stream);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
        m_saved = -1;
    }

    std::FILE* m_stream;
    int m_fd;
    QTemporaryFile m_file;
    int m_saved = -1;
};

class StdoutCapture : public StreamCapture {
public:
    StdoutCapture() : StreamCapture(stdout, STDOUT_FILENO) {}
};

class StderrCapture : public StreamCapture {
public:
    StderrCapture() : StreamCapture(stderr, STDERR_FILENO) {}
};
