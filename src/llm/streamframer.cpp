/*
 * Cuts a body into lines and lets the first non-blank line decide how the rest is read. push()
 * joins lines split between reads and hands them to handleLine(), which emits JSON lines directly,
 * gathers event fields until a blank line dispatches them, or collects a document. finish() must
 * follow the last push, since a document and an unterminated line are delivered only there. Once
 * the done flag is set, by the end marker, an overflow or finish(), further input is ignored.
 */
#include "streamframer.h"

#include "base/json.h"

#include <QList>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tessary {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// The first CR or LF at or after `from`, or -1. Sixteen bytes at a time where the input allows:
// this runs over every byte of a stream.
qsizetype findLineEnd(const char *data, qsizetype size, qsizetype from)
{
    qsizetype at = from;
#ifdef __SSE2__
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    for (; size - at >= 16; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, lineFeed), _mm_cmpeq_epi8(block, carriageReturn)));
        // The lowest set bit is the first match in the block. The test for zero is needed because
        // __builtin_ctz is undefined for it.
        if (mask != 0)
            return at + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; at < size; ++at) {
        if (data[at] == '\n' || data[at] == '\r')
            return at;
    }
    return -1;
}

} // namespace

void StreamFramer::push(QByteArrayView bytes, std::vector<StreamFrame> &out)
{
    if (m_done)
        return;
    if (m_format == Format::Document) {
        appendDocument(bytes);
        return;
    }
    const char *data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype pos = 0;
    while (pos < size && !m_done) {
        // The flag outlives a push, so CR at the end of one read and LF at the start of the next
        // make one line end. Taken as two, they would add a blank line and close an event too
        // early.
        if (m_skipLineFeed) {
            m_skipLineFeed = false;
            if (data[pos] == '\n') {
                ++pos;
                continue;
            }
        }
        const qsizetype end = findLineEnd(data, size, pos);
        if (end < 0) {
            if (m_partialLine.size() + (size - pos) > maxDocumentBytes) {
                // A line that never ends must not take memory at the sender's pace.
                overflow();
                return;
            }
            m_partialLine.append(data + pos, size - pos);
            break;
        }
        if (m_partialLine.isEmpty()) {
            // Only a line that lies whole in this push may be borrowed. A joined line lives in a
            // local array below, so its data has to be copied.
            m_lineInInput = m_borrow;
            handleLine(QByteArrayView(data + pos, end - pos), out);
            m_lineInInput = false;
        } else {
            m_partialLine.append(data + pos, end - pos);
            const QByteArray line = std::exchange(m_partialLine, QByteArray());
            handleLine(line, out);
        }
        m_skipLineFeed = data[end] == '\r';
        pos = end + 1;
        if (m_format == Format::Document) {
            // The first line showed a document: the rest is kept as it comes.
            appendDocument(bytes.sliced(pos));
            return;
        }
    }
    keepEventData(); // an event still open refers to bytes that are about to go
}

void StreamFramer::keepEventData()
{
    if (m_eventDataInInput.data()) {
        m_eventData = m_eventDataInInput.toByteArray();
        m_eventDataInInput = QByteArrayView();
    }
}

void StreamFramer::finish(std::vector<StreamFrame> &out)
{
    if (m_done)
        return;
    // The leftover line goes first because it can still decide the format or add data to the open
    // event. A body of `{"a":1}` without a line end becomes a JSON line here, and the switch then
    // has nothing to add.
    if (!m_partialLine.isEmpty()) {
        const QByteArray line = std::exchange(m_partialLine, QByteArray());
        handleLine(line, out);
    }
    switch (m_format) {
    case Format::Events:
        // A last event without its closing blank line is still delivered.
        dispatchEvent(out);
        break;
    case Format::Document: {
        // The leftover line handled above may have overflowed, which also emptied the document.
        if (m_overflow)
            break;
        if (parseJson(m_document)) {
            out.push_back({QByteArray(), std::exchange(m_document, QByteArray())});
            break;
        }
        // Not one document after all: read what it holds line by line.
        const QByteArray document = std::exchange(m_document, QByteArray());
        m_format = Format::JsonLines;
        for (const QByteArray &line : document.split('\n')) {
            // Splitting at both characters covers all line ends; the empty piece that CR LF leaves
            // is skipped. For example, `{"a"` and `{"b":1}` on two lines do not parse together and
            // come out as two frames.
            for (const QByteArray &piece : line.split('\r')) {
                if (!trimmed(piece).isEmpty())
                    out.push_back({QByteArray(), piece});
            }
        }
        break;
    }
    case Format::Undecided:
    case Format::JsonLines:
        break;
    }
    m_done = true;
}

void StreamFramer::handleLine(QByteArrayView line, std::vector<StreamFrame> &out)
{
    if (m_firstLine) {
        m_firstLine = false;
        // Left in place, the mark would hide an opening brace or become part of the first field's
        // name.
        if (line.startsWith("\xEF\xBB\xBF"))
            line = line.sliced(3);
    }
    switch (m_format) {
    case Format::Events:
        handleEventLine(line, out);
        return;
    case Format::JsonLines:
        if (!trimmed(line).isEmpty()) {
            out.push_back({QByteArray(), line.toByteArray()});
            ++m_progress;
        }
        return;
    case Format::Document:
        appendDocument(line);
        appendDocument("\n");
        return;
    case Format::Undecided:
        break;
    }
    const QByteArrayView content = trimmed(line);
    if (content.isEmpty())
        return; // blank lines before the first content decide nothing
    if (content.front() == '{' || content.front() == '[') {
        // A complete JSON value on the first line: JSON lines; a document's first line: a document.
        ++m_progress;
        if (parseJson(content.toByteArray())) {
            m_format = Format::JsonLines;
            out.push_back({QByteArray(), line.toByteArray()});
        } else {
            m_format = Format::Document;
            appendDocument(line);
            appendDocument("\n");
        }
        return;
    }
    // Any other first content means events, and this line may already carry a field, so it is
    // handled at once.
    m_format = Format::Events;
    handleEventLine(line, out);
}

void StreamFramer::handleEventLine(QByteArrayView line, std::vector<StreamFrame> &out)
{
    // Only a truly empty line closes an event; a line of spaces counts as an unknown field.
    if (line.isEmpty()) {
        dispatchEvent(out);
        return;
    }
    if (line.front() == ':')
        return; // a comment, often a keep-alive
    const qsizetype colon = line.indexOf(':');
    QByteArrayView field = colon < 0 ? line : line.first(colon);
    QByteArrayView value = colon < 0 ? QByteArrayView() : line.sliced(colon + 1);
    // Just one space belongs to the syntax: "data:  x" with two keeps the second.
    if (!value.isEmpty() && value.front() == ' ')
        value = value.sliced(1);
    if (field == QByteArrayView("data", 4)) {
        if (!m_eventHasData && m_lineInInput) {
            // A bare "data" line has no colon and so a null view. The empty literal gives it a
            // non-null pointer, which is what marks a borrowed value elsewhere.
            m_eventDataInInput = value.data() ? value : QByteArrayView("", 0);
        } else {
            // A second data line needs a joined buffer, so a borrowed first line is copied before
            // the append: "data: a" and "data: b" give "a", a line feed and "b".
            keepEventData();
            if (m_eventData.size() + value.size() + 1 > maxDocumentBytes) {
                overflow();
                return;
            }
            if (m_eventHasData)
                m_eventData.append('\n');
            m_eventData.append(value);
        }
        m_eventHasData = true;
    } else if (field == QByteArrayView("event", 5)) {
        m_eventName = value.toByteArray();
    } else if (field == QByteArrayView("id", 2)) {
        // A refused id leaves the earlier one standing, while an empty id is accepted and clears
        // it.
        if (!value.contains('\0') && value.size() <= maxEventIdBytes)
            m_eventId = value.toByteArray();
    } else if (field == QByteArrayView("retry", 5)) {
        // At most nine digits keeps the number well within range, and a sign or unit such as "3s"
        // leaves the previous wait unchanged.
        bool digits = !value.isEmpty() && value.size() <= 9;
        for (const char c : value)
            digits = digits && c >= '0' && c <= '9';
        if (digits)
            m_retryMs = value.toByteArray().toLongLong();
    }
    // Unknown fields mean nothing to any reader.
}

void StreamFramer::dispatchEvent(std::vector<StreamFrame> &out)
{
    m_lastEventId = m_eventId; // also for an event without data: it moves the resume point
    if (!m_eventHasData) {
        // A name without data is dropped here, or it would attach itself to the next event.
        m_eventName.clear();
        return;
    }
    ++m_progress;
    const QByteArrayView data = m_eventDataInInput.data() ? m_eventDataInInput : QByteArrayView(m_eventData);
    // The marker must match exactly and yields no frame; setting the done flag also stops the loop
    // in push().
    if (data.size() == 6 && data == QByteArrayView("[DONE]", 6)) {
        m_done = true;
        m_doneMarker = true;
    } else if (m_eventDataInInput.data()) {
        // fromRawData() does not copy, so this frame is valid only while the pushed bytes are.
        out.push_back({std::exchange(m_eventName, QByteArray()), QByteArray::fromRawData(data.data(), data.size())});
    } else {
        out.push_back({std::exchange(m_eventName, QByteArray()), std::exchange(m_eventData, QByteArray())});
    }
    m_eventName.clear();
    m_eventData.clear();
    m_eventDataInInput = QByteArrayView();
    m_eventHasData = false;
}

void StreamFramer::appendDocument(QByteArrayView bytes)
{
    if (m_overflow)
        return;
    if (m_document.size() + bytes.size() > maxDocumentBytes) {
        overflow();
        return;
    }
    if (!trimmed(bytes).isEmpty())
        ++m_progress; // blank lines would let a sender look busy
    m_document.append(bytes);
}

void StreamFramer::overflow()
{
    // The done marker stays false, so a reader can tell this end from a regular one. Frames
    // already handed out are not touched; only unfinished input is discarded and its memory
    // released.
    m_overflow = true;
    m_done = true; // nothing after it is read
    m_partialLine = QByteArray();
    m_eventData = QByteArray();
    m_eventDataInInput = QByteArrayView();
    m_document = QByteArray();
}

} // namespace tessary
