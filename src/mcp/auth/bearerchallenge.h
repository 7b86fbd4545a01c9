#pragma once

// The Bearer challenge of a WWW-Authenticate header (RFC 6750 section 3, RFC 9728 section 5.1):
// what a refusing MCP server says about the token it wants.

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace tessary::mcp {

struct BearerChallenge
{
    bool present = false; // the header held a Bearer challenge
    QString error; // "invalid_token", "insufficient_scope", ...
    QString errorDescription;
    QString scope; // space-separated
    QString resourceMetadata; // the protected resource metadata URL
};

// Reads the first Bearer challenge among the header's challenges (several headers arrive joined
// with commas). Only the first 8 KiB are read; a malformed part ends the reading, keeping what
// was read before it.
BearerChallenge parseBearerChallenge(QByteArrayView header);

// A space-separated scope list as its scopes, without repeats.
QStringList scopeList(const QString &scope);

} // namespace tessary::mcp
