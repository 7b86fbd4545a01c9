#pragma once

// Turns a reply body, however the network splits it, into the documents a provider sent:
// server-sent events, JSON lines, or one JSON document spread over any number of lines. Works
// on bytes and cuts only at line ends, so a UTF-8 character split between two reads is whole
// again in its frame. The frames never depend on where the body was split.

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace tessary {

// One event, line or document of a reply body, as UTF-8 bytes.
struct StreamFrame
{
    QByteArray event; // the server-sent event's "event:" name; empty otherwise
    QByteArray data; // the event's data lines joined with a line feed, the line, or the document

    bool operator==(const StreamFrame &) const = default;
};

class StreamFramer
{
public:
    enum class Format {
        Undecided, // until the first non-blank line is complete
        Events, // text/event-stream
        JsonLines, // one JSON document per line
        Document, // one JSON document, read whole at the end
    };

    // Whether the frames of one push may refer to the pushed bytes instead of copying them (an
    // event whose one data line arrived whole in that push). Saves a copy and an allocation per
    // event for a reader that handles the frames before the bytes go away.
    enum class Frames { Copied, MayReferToInput };

    explicit StreamFramer(Frames frames = Frames::Copied)
        : m_borrow(frames == Frames::MayReferToInput)
    {
    }

    // A document, or a line or event whose end has not arrived, may not grow beyond this.
    static constexpr qsizetype maxDocumentBytes = 32 * 1024 * 1024;
    // A longer event id is ignored: it goes back to the server in a header.
    static constexpr qsizetype maxEventIdBytes = 1024;

    // Feeds the next bytes of the body; appends the frames they complete to `out`.
    void push(QByteArrayView bytes, std::vector<StreamFrame> &out);
    // The body ended: appends what the last bytes complete (a final unterminated line or event,
    // the whole document).
    void finish(std::vector<StreamFrame> &out);

    Format format() const { return m_format; }
    // An event stream sent its "[DONE]" marker (or the framer overflowed); nothing after it is read.
    bool isDone() const { return m_done; }
    // Whether "[DONE]" ended the stream.
    bool sawDoneMarker() const { return m_doneMarker; }
    // A document, line or event grew beyond maxDocumentBytes.
    bool overflowed() const { return m_overflow; }
    // Counts what completed a part of the answer: an event with data, a JSON line, a piece of a
    // document. Comments, blank lines, fields without data and a line still open count nothing,
    // so a sender that only sends those shows no progress.
    qint64 progress() const { return m_progress; }
    // The "id" of the last event delivered (an id lasts until another replaces it, as event
    // streams have it): where a reader that lost the stream asks to resume.
    const QByteArray &lastEventId() const { return m_lastEventId; }
    // The wait before reconnecting that the stream asked for with "retry", in milliseconds; -1
    // when it named none.
    qint64 retryMs() const { return m_retryMs; }

private:
    void handleLine(QByteArrayView line, std::vector<StreamFrame> &out);
    // The pending event's data as bytes of its own (before its input goes away).
    void keepEventData();
    void handleEventLine(QByteArrayView line, std::vector<StreamFrame> &out);
    void dispatchEvent(std::vector<StreamFrame> &out);
    void appendDocument(QByteArrayView bytes);
    void overflow();

    Format m_format = Format::Undecided;
    QByteArray m_partialLine; // bytes of a line whose end has not arrived yet
    bool m_skipLineFeed = false; // the last line ended with CR: a following LF belongs to it
    bool m_firstLine = true; // a byte-order mark is dropped from the first line only
    QByteArray m_eventName;
    QByteArray m_eventId; // the id buffer: taken as lastEventId when an event completes
    QByteArray m_lastEventId;
    qint64 m_retryMs = -1;
    QByteArray m_eventData;
    QByteArrayView m_eventDataInInput; // the pending event's one data line, still in the input
    bool m_borrow = false;
    bool m_lineInInput = false; // the line being handled lies in the pushed bytes
    bool m_eventHasData = false;
    QByteArray m_document;
    bool m_done = false;
    bool m_doneMarker = false;
    bool m_overflow = false;
    qint64 m_progress = 0;
};

} // namespace tessary
