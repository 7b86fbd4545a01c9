#pragma once

// ReplyWriter: assembles one pass's streamed reply (ReplyAssembly: text, reasoning, native tool
// calls) and decides when to store it. Records in delta form are appended, whole records replace
// the reply. While the reply grows it is stored
// at most once per interval (a trailing save catches a pause in the stream), and once more when
// the stream ends, so a fast stream is never slowed down and the store is not rewritten for
// every piece.

#include "base/clock.h"
#include "llm/llmresponse.h"
#include "llm/replyassembly.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace tessary {

class ReplyWriter
{
public:
    using Store = std::function<void(const QString &content)>;
    using StoreReply = std::function<void(const ReplyAssembly &reply)>;

    ReplyWriter(Clock *clock, std::chrono::milliseconds interval, Store store);
    ReplyWriter(Clock *clock, std::chrono::milliseconds interval, StoreReply store);
    ~ReplyWriter();

    // Takes one streamed record; stores now or later as the interval allows.
    void add(const LlmResponse &record);
    // Stores what is not stored yet; nothing is stored after this.
    void finish();
    // Drops what is not stored yet; nothing is stored after this.
    void abandon();

    // Whether some choice carried content (the empty text counts), reasoning or a tool call.
    bool received() const;
    const QString &content() const;
    const ReplyAssembly &reply() const;
    // How long the model reasoned: from its first reasoning to the first text or call after it
    // (or to now while it still reasons); none when it sent no reasoning.
    std::optional<qint64> reasoningMs() const;

private:
    struct State;
    static void storeNow(State &state);

    std::unique_ptr<State> m_state;
};

} // namespace tessary
