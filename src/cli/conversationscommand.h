#pragma once

#include <QStringList>

namespace tessary::cli {

// The stored conversations of a store (`tessary-cli chat list|search|export|import`):
//   list [--dir DIR]                          ids and titles, as the drawer lists them
//   search TEXT [--dir DIR]                   the messages (and titles) holding every word
//   export ID [--format md|json] [--dir DIR]  one conversation on standard output
//   import FILE [--dir DIR]                   a JSON export, as a new conversation
// DIR defaults to the app's store. Only import writes (so not while the app runs).
bool isConversationsAction(const QString &word);
int conversationsCommand(const QStringList &arguments);

} // namespace tessary::cli
