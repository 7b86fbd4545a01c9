/*
 * Builds, recognises and stores the messages of a chat turn, and provides its pause. After
 * cancellation a notice is silently dropped, while a pause throws CancelledError to its caller.
 */
#include "chatturn.h"

#include "base/firstof.h"
#include "base/freshid.h"
#include "conversationcontroller.h"

namespace tessary {

bool isStoppedReply(const ChatMessage &message)
{
    // value() throws on JSON that is not an object, so the type is checked first; a missing key
    // counts as not stopped.
    return message.metadata && message.metadata->is_object() && message.metadata->value(StoppedKey, false) == true;
}

ChatMessage turnMessage(std::optional<QString> id, const Conversation &conversation, MessageRole role, QString content)
{
    ChatMessage message;
    message.id = std::move(id);
    message.conversation = conversation.id;
    message.role = role;
    message.content = std::move(content);
    return message;
}

void storeTurnNotice(ConversationController *conversations, const ChatTurn &turn, const QString &text, MessageRole role,
                     Json metadata)
{
    if (turn.token.isCancelled() || !conversations)
        return;
    // The fresh id makes the save append a message; an id already stored would overwrite that one.
    ChatMessage notice = turnMessage(freshId(), turn.conversation, role, text);
    // The default Json() is null, not an object, so such a notice keeps its metadata unset.
    if (metadata.is_object())
        notice.metadata = std::move(metadata);
    conversations->send(SaveMessage{turn.conversation, std::move(notice)});
}

QCoro::Task<> pauseTurn(Clock *clock, CancellationToken token, std::chrono::milliseconds duration)
{
    token.throwIfCancelled();
    // A timed call rather than a sleep: a stopped turn leaves nothing waiting behind it.
    FirstOf first;
    first.timeLimit(*clock, duration).cancellation(token);
    if (co_await first.wait() == FirstOf::End::Cancelled)
        throw CancelledError();
}

} // namespace tessary
