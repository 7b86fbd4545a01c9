#pragma once

// ScrollFollow: whether a message list stays with its newest message. It follows while the
// reader is at the end, stops once they scroll away, and follows again when they scroll back
// to the end or ask for the newest message. While the reader scrolls it leaves the view alone.
// After each change of the list's layout it says what the view must do: nothing, go to the
// end, or put the message being read back where it was on screen.
//
// It is plain logic, told what happened: the view adapter (ScrollFollower) watches the list.

namespace tessary::ui {

class ScrollFollow
{
public:
    enum class Action {
        None,
        ToEnd, // show the newest message
        KeepPlace, // put the message being read back where the reader saw it
    };

    bool following() const { return m_following; }
    bool scrolling() const { return m_scrolling; }

    // The reader started or stopped scrolling (wheel, drag, flick, scroll bar). When they stop,
    // the view follows again exactly if they stopped at the end.
    void scrollingChanged(bool scrolling, bool atEnd);
    // The reader asked for the newest message (or a new conversation is shown, or they sent).
    Action jump();
    // The list laid itself out again: rows added, grown or removed, or the view resized.
    // `atEnd`: whether the view shows the end now.
    Action layoutChanged(bool atEnd);

private:
    bool m_following = true;
    bool m_scrolling = false;
};

} // namespace tessary::ui
