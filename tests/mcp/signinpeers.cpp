// The sign-in test peers as a program of their own, for trying the app or tessary-cli by hand:
// an MCP server (Streamable HTTP, one "echo" tool) behind an authorization server that
// registers clients, advertises revocation and issues tokens for `--expires-in` seconds (3600
// by default), both on the loopback. Prints the MCP server's address and serves until stopped.

#include "authpeers.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tessary::test::AuthServerPeer auth;
    auth.revocation = true;
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--expires-in")); at > 0 && at + 1 < arguments.size())
        auth.expiresIn = arguments.at(at + 1).toInt();
    tessary::test::ProtectedPeer peer(&auth);
    std::printf("%s\n", peer.url().toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
