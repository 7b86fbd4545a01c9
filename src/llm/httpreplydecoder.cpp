/*
 * Runs a state machine over the reply bytes, with its position kept in members so that a reply may
 * be cut at any byte. The head is parsed line by line; its closing blank line fixes the framing
 * once, and body bytes are then copied or unchunked by that framing. An incomplete line is left
 * unconsumed, so the caller must offer those bytes again with more behind them. Complete and
 * Failed are final. A body that runs until the close never becomes Complete here: the caller has
 * to end it when the connection closes.
 */
#include "httpreplydecoder.h"

#include <algorithm>
#include <cstring>

namespace tessary {

namespace {

// RFC 9110 token characters.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating NUL of its list, so NUL has to be ruled out separately.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

constexpr qsizetype maxHeadBytes = 64 * 1024; // also for the trailer
constexpr qsizetype maxChunkSizeLine = 1024;
// Inclusive: hex 4 followed by fifteen zeros is the largest size accepted. It leaves headroom in a
// qint64 for adding a digit before the comparison.
constexpr qint64 maxChunkSize = qint64(1) << 62;

// The value of a hex digit, or -1.
struct HexTable
{
    // Has an entry for each byte value, so a lookup needs no range check, provided the index is
    // cast to unsigned char. The element type is signed explicitly because plain char may be
    // unsigned, which would lose the -1.
    signed char value[256];
    constexpr HexTable()
        : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = -1;
        for (int i = 0; i < 10; ++i)
            value['0' + i] = char(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = char(10 + i);
            value['A' + i] = char(10 + i);
        }
    }
};
constexpr HexTable hexTable;

// The result points into the same bytes as `text`, so callers copy it before keeping it.
QByteArrayView trimmedView(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.sliced(begin, end - begin);
}

// A line without its line end (LF or CRLF).
QByteArrayView withoutLineEnd(const char *begin, const char *newline)
{
    const char *end = newline;
    if (end > begin && end[-1] == '\r')
        --end;
    return QByteArrayView(begin, end - begin);
}

// Grows `buffer` so that `extra` more bytes fit without another allocation; doubling keeps a
// reader that lets bytes pile up from paying a copy of everything on every read.
void reserveMore(QByteArray &buffer, qsizetype extra)
{
    const qsizetype needed = buffer.size() + extra;
    // For example, 900 bytes in a capacity of 1000 with 200 more to come need 1100, and 2000 are
    // reserved.
    if (needed > buffer.capacity())
        buffer.reserve(std::max(needed, 2 * buffer.capacity()));
}

} // namespace

bool isHttpToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

HttpReplyDecoder::Result HttpReplyDecoder::decode(QByteArrayView input, qsizetype &at, QByteArray &body)
{
    if (m_result != Result::NeedMore)
        return m_result;
    // When the head completes, the same call goes on to the body, even with no input left. A reply
    // with Content-Length 0 or no body is thus Complete without waiting for another read.
    if (m_hasHead || parseHead(input, at))
        decodeBody(input, at, body);
    return m_result;
}

QByteArray HttpReplyDecoder::header(QByteArrayView name) const
{
    QByteArray joined;
    bool found = false;
    for (const auto &[key, value] : m_headers) {
        if (qstrnicmp(key.constData(), key.size(), name.data(), name.size()) != 0)
            continue;
        // `found` is kept apart from `joined` because the first value may be empty and still needs
        // its separator. An absent header and an empty one both return an empty array.
        if (found)
            joined += ", ";
        joined += value;
        found = true;
    }
    return joined;
}

bool HttpReplyDecoder::parseHead(QByteArrayView input, qsizetype &at)
{
    // Line by line, each consumed as soon as it is complete: a head arriving in small pieces is
    // not searched again from its start.
    const char *data = input.data();
    const qsizetype end = input.size();
    while (!m_hasHead) {
        if (at == end)
            return false;
        const char *lineStart = data + at;
        const auto *newline = static_cast<const char *>(std::memchr(lineStart, '\n', size_t(end - at)));
        // An unfinished line counts with all its bytes so far, so a line that never ends fails at
        // the limit instead of piling up.
        const qsizetype lineBytes = newline ? newline - lineStart + 1 : end - at;
        if (m_headBytes + lineBytes > maxHeadBytes) {
            fail(QStringLiteral("The reply head is larger than 64 KiB"));
            return false;
        }
        if (!newline)
            return false;
        // Only whole lines are added to the total; a partial line is offered again by the next
        // call and would be counted twice.
        m_headBytes += lineBytes;
        at += lineBytes;
        if (!parseHeadLine(withoutLineEnd(lineStart, newline)))
            return false;
    }
    return true;
}

// Takes a status line, a blank line or a header field, depending on what has been seen. It returns
// false only after fail() has set the error.
bool HttpReplyDecoder::parseHeadLine(QByteArrayView line)
{
    if (!m_sawStatusLine) {
        // HTTP/1.x NNN reason
        const bool versionOk = line.size() >= 12 && line.startsWith("HTTP/1.") && line[7] >= '0' && line[7] <= '9'
            && line[8] == ' ' && (line.size() == 12 || line[12] == ' ');
        int status = 0;
        // In "HTTP/1.1 200 OK" the digits sit at 9 to 11, the space at 12 and the reason from 13.
        // A non-digit leaves -1, which the range check below rejects.
        for (qsizetype i = 9; versionOk && i < 12; ++i) {
            if (line[i] < '0' || line[i] > '9') {
                status = -1;
                break;
            }
            status = status * 10 + (line[i] - '0');
        }
        if (!versionOk || status < 100 || status > 599) {
            fail(QStringLiteral("The reply does not start with an HTTP/1.x status line"));
            return false;
        }
        m_status = status;
        m_reason = line.size() > 12 ? trimmedView(line.sliced(13)).toByteArray() : QByteArray();
        m_sawStatusLine = true;
        return true;
    }

    if (line.isEmpty()) {
        if (m_status < 200) {
            // An interim reply (100 Continue): the real head follows.
            m_sawStatusLine = false;
            // Each head gets its own 64 KiB allowance, so interim replies do not use up that of
            // the final one.
            m_headBytes = 0;
            m_headers.clear();
            m_reason.clear();
            m_status = 0;
            return true;
        }
        // Framing comes before m_hasHead, so a head with a bad length is never reported as
        // received.
        if (!chooseFraming())
            return false;
        m_hasHead = true;
        return true;
    }

    const qsizetype colon = line.indexOf(':');
    // A missing or leading colon gives an empty name, which isHttpToken refuses. It also refuses
    // "Name : x" and folded lines that start with a space, since a space is no token character.
    const QByteArrayView name = colon > 0 ? line.first(colon) : QByteArrayView();
    if (!isHttpToken(name)) {
        fail(QStringLiteral("The reply holds a malformed header line"));
        return false;
    }
    // Lower-case names let chooseFraming compare with ==. Name and value are copied because `line`
    // only points into the caller's input.
    m_headers.append({name.toByteArray().toLower(), trimmedView(line.sliced(colon + 1)).toByteArray()});
    return true;
}

// The order of the tests is the precedence: a reply without a body ignores both length headers,
// and Transfer-Encoding wins over Content-Length.
bool HttpReplyDecoder::chooseFraming()
{
    if (m_status == 204 || m_status == 304 || m_replyToHead) {
        m_framing = Framing::None;
        return true;
    }
    const QByteArray transferEncoding = header("transfer-encoding");
    if (!transferEncoding.isEmpty()) {
        // Chunked must be the last coding; a body with any other last coding runs to the close.
        const QByteArray last = transferEncoding.split(',').constLast().trimmed().toLower();
        // "gzip, chunked" is read as chunks, still compressed when handed on; "chunked, gzip" runs
        // to the close.
        m_framing = last == "chunked" ? Framing::Chunked : Framing::UntilClose;
        m_chunkState = ChunkState::Size;
        return true;
    }
    // Looks for the field itself, because header() cannot tell an empty value from a missing one.
    // An empty Content-Length must fail below, not turn into a body that runs to the close.
    const bool hasLength = std::any_of(
        m_headers.cbegin(), m_headers.cend(), [](const auto &field) { return field.first == "content-length"; });
    if (!hasLength) {
        m_framing = Framing::UntilClose;
        return true;
    }
    // Repeated values (or a list) must all agree.
    qint64 length = -1;
    for (const QByteArray &part : header("content-length").split(',')) {
        const QByteArray digits = part.trimmed();
        bool ok = !digits.isEmpty();
        for (char c : digits)
            ok = ok && c >= '0' && c <= '9';
        // Eighteen digits always fit in a qint64; longer values are refused, even zero-padded
        // ones. The digit check comes first because toLongLong would also accept a sign. So "5, 5"
        // gives 5, while "5, 6" and "+5" fail.
        const qint64 value = ok && digits.size() <= 18 ? digits.toLongLong(&ok) : -1;
        if (!ok || value < 0 || (length >= 0 && value != length)) {
            fail(QStringLiteral("The reply has an invalid Content-Length"));
            return false;
        }
        length = value;
    }
    m_framing = Framing::Length;
    m_remaining = length;
    return true;
}

void HttpReplyDecoder::decodeBody(QByteArrayView input, qsizetype &at, QByteArray &body)
{
    switch (m_framing) {
    case Framing::None:
        m_result = Result::Complete;
        return;
    case Framing::Length: {
        // Bytes beyond the length stay unconsumed. With a length of 10, reads of 4 and 9 bytes
        // give 4 and then 6, leaving 3.
        const qint64 take = std::min<qint64>(m_remaining, input.size() - at);
        body.append(input.data() + at, take);
        at += take;
        m_remaining -= take;
        if (m_remaining == 0)
            m_result = Result::Complete;
        return;
    }
    case Framing::UntilClose:
        body.append(input.data() + at, input.size() - at);
        at = input.size();
        return;
    case Framing::Chunked:
        decodeChunked(input, at, body);
        return;
    }
}

// Each chunk passes through Size, Data and DataEnd, and a zero size leads to Trailer. For
// "5\r\nhello\r\n0\r\n\r\n", Size sets remaining to 5, Data copies hello, DataEnd skips the CRLF,
// Size reads 0, and the empty trailer line completes the body. Input and body must not overlap, as
// the bytes are copied with memcpy.
void HttpReplyDecoder::decodeChunked(QByteArrayView input, qsizetype &at, QByteArray &body)
{
    // The hot loop of a stream of tiny chunks: every chunk of the read is decoded into the one
    // body buffer, written through a raw pointer; no allocation or signal per chunk.
    const char *in = input.data();
    const qsizetype inEnd = input.size();
    if (at == inEnd)
        return;

    const qsizetype bodyStart = body.size();
    reserveMore(body, inEnd - at); // the decoded bytes never outnumber the encoded ones
    body.resize(bodyStart + (inEnd - at));
    // Taken after the resize, which may move the buffer. Nothing may resize `body` again until the
    // loop is over, or `out` would dangle.
    char *const outBegin = body.data();
    char *out = outBegin + bodyStart;

    // The state lives in locals while the loop runs: stores through `this` would be repeated for
    // every chunk, since the compiler must assume the output may alias the members.
    ChunkState state = m_chunkState;
    qint64 remaining = m_remaining;
    qsizetype trailerBytes = m_trailerBytes;
    bool complete = false;
    const char *error = nullptr; // static text
    while (at < inEnd && !error && !complete) {
        switch (state) {
        case ChunkState::Size: {
            // The common line: up to 15 hex digits then CRLF; no extension, no overflow possible.
            {
                const char *p = in + at;
                // One digit more than the fast path accepts, so a 16-digit size is noticed and
                // left to the careful path below. Fifteen digits are 60 bits, under the 2^62
                // limit; "1a3" builds up as 1, 26, 419.
                const char *limit = std::min(in + inEnd, p + 16);
                quint64 size = 0;
                const char *q = p;
                for (int digit; q < limit && (digit = hexTable.value[static_cast<unsigned char>(*q)]) >= 0; ++q)
                    size = (size << 4) | quint64(digit);
                if (q > p && q - p <= 15 && q + 1 < in + inEnd && q[0] == '\r' && q[1] == '\n') {
                    at = q + 2 - in;
                    if (size == 0) {
                        state = ChunkState::Trailer;
                        trailerBytes = 0;
                    } else {
                        remaining = qint64(size);
                        state = ChunkState::Data;
                    }
                    break;
                }
            }
            // Here come the lines the fast path declined: cut off by the end of the read, ended by
            // a bare LF, carrying an extension or extra blanks, or with 16 or more digits.
            const auto *newline = static_cast<const char *>(std::memchr(in + at, '\n', size_t(inEnd - at)));
            if (!newline) {
                if (inEnd - at > maxChunkSizeLine)
                    error = "The reply has a chunk size line longer than 1 KiB";
                // `at` still points to the start of the line, so the next call reads the size
                // again from its first digit. The label also reports an error set just above.
                goto needMore;
            }
            const qsizetype lineLength = newline - (in + at);
            if (lineLength > maxChunkSizeLine) {
                error = "The reply has a chunk size line longer than 1 KiB";
                break;
            }
            const char *p = in + at;
            const char *lineEnd = newline;
            if (lineEnd > p && lineEnd[-1] == '\r')
                --lineEnd;
            qint64 size = 0;
            const char *digitsStart = p;
            while (p < lineEnd) {
                const int digit = hexTable.value[static_cast<unsigned char>(*p)];
                if (digit < 0)
                    break;
                // Checked before shifting, so the size cannot overflow.
                if (size > (maxChunkSize >> 4) || (size << 4) + digit > maxChunkSize) {
                    error = "The reply has a chunk larger than 2^62 bytes";
                    break;
                }
                size = (size << 4) + digit;
                ++p;
            }
            // The break inside the digit loop left only that loop; this one leaves the switch
            // before the size is used.
            if (error)
                break;
            while (p < lineEnd && (*p == ' ' || *p == '\t'))
                ++p;
            // "5", "5 " and "5;x=1" pass; ";x=1" has no digits and "5 x" has something other than
            // an extension after the blanks.
            if (p == digitsStart || (p < lineEnd && *p != ';')) {
                error = "The reply has an invalid chunk size";
                break;
            }
            at = newline - in + 1; // extensions after ';' are ignored
            if (size == 0) {
                state = ChunkState::Trailer;
                trailerBytes = 0;
            } else {
                remaining = size;
                state = ChunkState::Data;
            }
            break;
        }
        case ChunkState::Data: {
            const qsizetype take = qsizetype(std::min<qint64>(remaining, inEnd - at));
            std::memcpy(out, in + at, size_t(take));
            out += take;
            at += take;
            remaining -= take;
            // A chunk cut by the end of the read stays in Data with the rest still counted in
            // `remaining`.
            if (remaining == 0)
                state = ChunkState::DataEnd;
            break;
        }
        case ChunkState::DataEnd:
            if (in[at] == '\n') {
                ++at;
            } else if (in[at] == '\r') {
                // A CR at the very end of the read is not consumed, so that it is seen again
                // together with the byte after it.
                if (at + 1 == inEnd)
                    goto needMore;
                if (in[at + 1] != '\n') {
                    error = "The reply has a chunk without its line end";
                    break;
                }
                at += 2;
            } else {
                error = "The reply has a chunk longer than its size";
                break;
            }
            state = ChunkState::Size;
            break;
        case ChunkState::Trailer: {
            // Trailer fields are read and dropped; an empty line ends the body.
            const auto *newline = static_cast<const char *>(std::memchr(in + at, '\n', size_t(inEnd - at)));
            const qsizetype lineBytes = newline ? newline - (in + at) + 1 : inEnd - at;
            // Counted as in parseHead: an unfinished line is held against the limit but added to
            // the total only once consumed.
            if (trailerBytes + lineBytes > maxHeadBytes) {
                error = "The reply's trailer is larger than 64 KiB";
                break;
            }
            if (!newline)
                goto needMore;
            const bool empty = withoutLineEnd(in + at, newline).isEmpty();
            trailerBytes += lineBytes;
            at += lineBytes;
            if (empty)
                complete = true;
            break;
        }
        }
    }
// Normal ends of the loop, errors and the early jumps all pass through here, so the locals are
// always written back.
needMore:
    m_chunkState = state;
    m_remaining = remaining;
    m_trailerBytes = trailerBytes;
    // Cuts the buffer from its worst-case size down to the bytes written, including those present
    // before the call. After an error, the data decoded up to that point is kept.
    body.resize(out - outBegin);
    if (error)
        fail(QString::fromLatin1(error));
    else if (complete)
        m_result = Result::Complete;
}

void HttpReplyDecoder::fail(const QString &text)
{
    // decode() returns at once from now on, so the first error text stays.
    m_result = Result::Failed;
    m_errorString = text;
}

} // namespace tessary
