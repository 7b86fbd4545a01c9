#pragma once

// Decodes one HTTP/1.x reply from its raw bytes as they arrive, split anywhere: interim (1xx)
// heads are skipped, then the status line and headers are read, then the body by its framing
// (chunked, Content-Length, until the connection closes, or none). No I/O: HttpStream feeds it
// each socket read. Built for streams of tiny chunks: a whole read is decoded in one pass into
// the caller's body buffer, with no allocation per chunk.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

namespace tessary {

// An HTTP token (method or header name): letters, digits and !#$%&'*+-.^_`|~, not empty.
bool isHttpToken(QByteArrayView text);

class HttpReplyDecoder
{
public:
    enum class Result { NeedMore, Complete, Failed };

    // A reply to HEAD has no body whatever its headers say.
    explicit HttpReplyDecoder(bool replyToHead = false)
        : m_replyToHead(replyToHead)
    {
    }

    // Consumes what it can of `input` from `at` (moved past the consumed bytes) and appends the
    // decoded body bytes to `body`. Once Complete or Failed, it consumes nothing more.
    Result decode(QByteArrayView input, qsizetype &at, QByteArray &body);
    Result result() const { return m_result; }
    QString errorString() const { return m_errorString; } // when Failed

    // The final head (after any interim ones).
    bool hasHead() const { return m_hasHead; }
    int status() const { return m_status; }
    QByteArray reasonPhrase() const { return m_reason; }
    // Names compare case-insensitively; repeated headers are joined with ", ".
    QByteArray header(QByteArrayView name) const;
    // The body has no length of its own: it ends when the peer closes the connection.
    bool endsAtClose() const { return m_hasHead && m_framing == Framing::UntilClose; }

private:
    bool parseHead(QByteArrayView input, qsizetype &at);
    bool parseHeadLine(QByteArrayView line);
    bool chooseFraming();
    void decodeBody(QByteArrayView input, qsizetype &at, QByteArray &body);
    void decodeChunked(QByteArrayView input, qsizetype &at, QByteArray &body);
    void fail(const QString &text);

    bool m_replyToHead;
    Result m_result = Result::NeedMore;
    QString m_errorString;

    bool m_hasHead = false;
    bool m_sawStatusLine = false;
    qsizetype m_headBytes = 0;
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers; // names lower case

    enum class Framing { Chunked, Length, UntilClose, None };
    Framing m_framing = Framing::UntilClose;
    qint64 m_remaining = 0; // of the current chunk, or of a Content-Length body
    enum class ChunkState { Size, Data, DataEnd, Trailer };
    ChunkState m_chunkState = ChunkState::Size;
    qsizetype m_trailerBytes = 0;
};

} // namespace tessary
