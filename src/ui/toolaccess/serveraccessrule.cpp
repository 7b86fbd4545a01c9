#include "serveraccessrule.h"

namespace tessary::ui {

ServerAccessRule::ServerAccessRule(QString server, Apply apply, QObject *parent)
    : QObject(parent)
    , m_server(std::move(server))
    , m_apply(std::move(apply))
{
}

void ServerAccessRule::update(Mode mode, bool readOnlyAllowed)
{
    if (mode == m_mode && readOnlyAllowed == m_readOnlyAllowed)
        return;
    m_mode = mode;
    m_readOnlyAllowed = readOnlyAllowed;
    Q_EMIT changed();
}

void ServerAccessRule::setMode(Mode mode)
{
    m_apply(m_server, mode, m_readOnlyAllowed);
}

void ServerAccessRule::setReadOnlyAllowed(bool allowed)
{
    m_apply(m_server, m_mode, allowed);
}

} // namespace tessary::ui
