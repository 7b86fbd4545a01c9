#include "linesplitter.h"

namespace tessary::mcp {

bool LineSplitter::feed(const QByteArray &bytes, const std::function<void(const QByteArray &)> &onLine)
{
    if (m_overflowed)
        return false;
    if (bytes.isEmpty())
        return true;
    qsizetype start = 0;
    if (m_afterCr && bytes.front() == '\n')
        start = 1; // the LF of a CRLF split between two pieces
    m_afterCr = false;
    for (qsizetype i = start; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c != '\n' && c != '\r')
            continue;
        if (m_maxLine >= 0 && m_partial.size() + (i - start) > m_maxLine)
            return overflow();
        m_partial.append(bytes.constData() + start, i - start);
        const QByteArray line = std::exchange(m_partial, {});
        if (c == '\r') {
            if (i + 1 < bytes.size()) {
                if (bytes.at(i + 1) == '\n')
                    ++i;
            } else {
                m_afterCr = true;
            }
        }
        start = i + 1;
        onLine(line);
    }
    if (start < bytes.size()) {
        if (m_maxLine >= 0 && m_partial.size() + (bytes.size() - start) > m_maxLine)
            return overflow();
        m_partial.append(bytes.constData() + start, bytes.size() - start);
    }
    return true;
}

bool LineSplitter::overflow()
{
    m_overflowed = true;
    m_partial = QByteArray();
    return false;
}

void LineSplitter::finish(const std::function<void(const QByteArray &)> &onLine)
{
    if (m_overflowed)
        return;
    m_afterCr = false;
    if (!m_partial.isEmpty())
        onLine(std::exchange(m_partial, {}));
}

} // namespace tessary::mcp
