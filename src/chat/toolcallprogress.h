#pragma once

#include <QString>

#include <optional>

namespace tessary {

// How far a running tool call has come, for whoever shows the call: reported as the server sends
// it, and once more with `running` false when the call has ended (answered, failed or stopped).
struct ToolCallProgress
{
    QString replyId; // the reply that asked for the call
    std::optional<QString> callId; // a native call's id; none for a call in the prompt form
    bool running = true;
    double progress = 0;
    std::optional<double> total;
    QString message;
};

} // namespace tessary
