#include "streamreader.h"

#include "base/errors.h"
#include "llmclient.h"
#include "replytext.h"

#include <QLoggingCategory>

namespace tessary {

Q_DECLARE_LOGGING_CATEGORY(lcLlm)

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
    for (const StreamFrame &frame : m_frames) {
        if (m_streamEnded)
            break; // nothing after the provider's last frame is read
        if (!replytext::isValidUtf8(frame.data)) {
            if (m_complete)
                continue;
            throw LLMException(QStringLiteral("unknown_error"), 500,
                               QStringLiteral("FormatException: the reply body is not valid UTF-8"));
        }
        try {
            StreamFrameReading reading = m_client.readStreamFrame(frame);
            // A document read whole is the whole reply.
            m_complete = m_complete || reading.endsReply || reading.endsStream
                || m_framer.format() == StreamFramer::Format::Document;
            m_streamEnded = reading.endsStream;
            if (reading.record)
                out.push_back(std::move(*reading.record));
        } catch (const LLMException &error) {
            // What follows a finished reply cannot spoil it: it is logged and left.
            if (!m_complete || error.message() != QLatin1String("unknown_error"))
                throw;
            qCDebug(lcLlm) << "skipped a frame after the end of the reply:" << error.details();
        } catch (const std::exception &error) {
            // A frame this provider's reading cannot take is skipped; the stream goes on.
            qCDebug(lcLlm) << "skipped a stream frame:" << error.what();
        }
    }
    m_frames.clear();
    if (m_framer.overflowed() && !m_streamEnded) {
        throw LLMException(QStringLiteral("unknown_error"), 500,
                           QStringLiteral("the reply holds a line, event or document larger than %1 MiB")
                               .arg(StreamFramer::maxDocumentBytes / (1024 * 1024)));
    }
}

} // namespace tessary
