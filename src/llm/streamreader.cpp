#include "streamreader.h"

#include "base/errors.h"
#include "llmclient.h"

#include <QLoggingCategory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tessary {

Q_DECLARE_LOGGING_CATEGORY(lcLlm)

namespace {

// Stream frames are plain ASCII almost always: their bytes are checked sixteen at a time, and
// only from the first byte above 0x7F on does the full UTF-8 check run (no character can start
// before it).
bool isValidUtf8(QByteArrayView bytes)
{
    const char *data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype at = 0;
#ifdef __SSE2__
    for (; size - at >= 16; at += 16) {
        if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at))) != 0)
            break;
    }
#endif
    while (at < size && uchar(data[at]) < 0x80)
        ++at;
    return at == size || bytes.sliced(at).isValidUtf8();
}

} // namespace

void StreamReader::push(QByteArrayView bytes, std::vector<LlmResponse> &out)
{
    m_framer.push(bytes, m_frames);
    read(out);
}

void StreamReader::finish(std::vector<LlmResponse> &out)
{
    m_framer.finish(m_frames);
    read(out);
}

void StreamReader::read(std::vector<LlmResponse> &out)
{
    if (m_framer.overflowed()) {
        throw LLMException(QStringLiteral("unknown_error"), 500,
                           QStringLiteral("the reply holds a line, event or document larger than %1 MiB")
                               .arg(StreamFramer::maxDocumentBytes / (1024 * 1024)));
    }
    for (const StreamFrame &frame : m_frames) {
        if (!isValidUtf8(frame.data))
            throw LLMException(QStringLiteral("unknown_error"), 500,
                               QStringLiteral("FormatException: the reply body is not valid UTF-8"));
        try {
            StreamFrameReading reading = m_client.readStreamFrame(frame);
            // A document read whole is the whole reply.
            m_complete = m_complete || reading.endsReply || m_framer.format() == StreamFramer::Format::Document;
            if (reading.record)
                out.push_back(std::move(*reading.record));
        } catch (const LLMException &) {
            throw;
        } catch (const std::exception &error) {
            // A frame this provider's reading cannot take is skipped; the stream goes on.
            qCDebug(lcLlm) << "skipped a stream frame:" << error.what();
        }
    }
    m_frames.clear();
}

} // namespace tessary
