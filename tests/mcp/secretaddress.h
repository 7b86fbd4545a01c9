#pragma once

#include <QUrl>

namespace tessary::test {

// The address with a secret in each part that no message or log line may show: user
// information, query and fragment.
inline QUrl withSecrets(QUrl address)
{
    address.setUserInfo(QStringLiteral("me:pw-s3cret"));
    address.setQuery(QStringLiteral("api_key=k-s3cret"));
    address.setFragment(QStringLiteral("f-s3cret"));
    return address;
}

} // namespace tessary::test
