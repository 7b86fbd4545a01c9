/*
 * Answers layout changes from two flags: scrolling holds the view still, and following decides
 * between the end and the reader's place. Only scroll reports and jumps alter the flags.
 */
#include "scrollfollow.h"

namespace tessary::ui {

void ScrollFollow::scrollingChanged(bool scrolling, bool atEnd)
{
    m_scrolling = scrolling;
    if (!scrolling)
        m_following = atEnd;
}

ScrollFollow::Action ScrollFollow::jump()
{
    m_following = true;
    m_scrolling = false;
    return Action::ToEnd;
}

ScrollFollow::Action ScrollFollow::layoutChanged(bool atEnd)
{
    if (m_scrolling)
        return Action::None;
    if (!m_following)
        return Action::KeepPlace;
    return atEnd ? Action::None : Action::ToEnd;
}

} // namespace tessary::ui
