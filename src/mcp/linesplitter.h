#pragma once

// Reassembles a byte stream into lines however it was split: a line ends at LF, CR or CRLF
// (also when CR and LF arrive in different pieces); the terminator is not part of the line.

#include <QByteArray>

#include <functional>

namespace tessary::mcp {

class LineSplitter
{
public:
    // `maxLine` bounds the bytes kept of a line whose end has not arrived (-1: no bound).
    explicit LineSplitter(qsizetype maxLine = -1)
        : m_maxLine(maxLine)
    {
    }

    // Calls `onLine` for every complete line in `bytes`. Returns false, keeping nothing more,
    // once a line grew past the bound: the stream cannot be read on.
    bool feed(const QByteArray &bytes, const std::function<void(const QByteArray &)> &onLine);
    // Hands out a last line that ended without a terminator.
    void finish(const std::function<void(const QByteArray &)> &onLine);

private:
    bool overflow();

    QByteArray m_partial;
    bool m_afterCr = false;
    qsizetype m_maxLine = -1;
    bool m_overflowed = false;
};

} // namespace tessary::mcp
