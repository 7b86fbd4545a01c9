#include "passphrasesource.h"

#include "base/errors.h"
#include "storefiles.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

#include <qt6keychain/keychain.h>

#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace tessary {

Q_DECLARE_LOGGING_CATEGORY(lcStorage)

namespace {

struct KeychainAnswer
{
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
    QString problem;
};

// Runs a keychain job to its end or to the timeout. A job that times out is left to finish
// and delete itself. (No coroutine in this file returns early past a local's declaration:
// GCC 12 may destroy such a local although it was never made.)
template<typename Job>
QCoro::Task<KeychainAnswer> runJob(Job *job, std::chrono::milliseconds timeout)
{
    QPointer<Job> guard(job);
    KeychainAnswer answer;
    job->setAutoDelete(false);
    job->start();
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    if (!finished || !guard) {
        answer.problem = QStringLiteral("the keychain did not answer within %1 ms").arg(timeout.count());
        if (guard)
            guard->setAutoDelete(true);
    } else {
        answer.error = job->error();
        if (answer.error != QKeychain::NoError)
            answer.problem = job->errorString();
        if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>)
            answer.text = job->textData();
        job->deleteLater();
    }
    co_return answer;
}

// The keychain's passphrase, made and kept there at the first start. False when the keychain
// cannot be used, or a key file from an earlier start without one exists. Throws when the
// keychain holds an entry it cannot give now, or when it cannot answer for an existing store
// that has no key file: a new passphrase would orphan that store.
QCoro::Task<bool> fromKeychain(PassphraseOptions options, QString keyFile, ResolvedPassphrase *resolved)
{
    bool found = false;
    KeychainAnswer written;
    QString fresh;
    const bool keyFileExists = QFileInfo::exists(keyFile);
    const bool storeExists = !options.dataFilePath.isEmpty() && QFileInfo::exists(options.dataFilePath);
    auto *read = new QKeychain::ReadPasswordJob(options.keychainService);
    read->setInsecureFallback(false); // never a plain-text copy in a settings file
    read->setKey(options.keychainKey);
    const KeychainAnswer answer = co_await runJob(read, options.keychainTimeout);
    const bool holdsEntry = answer.error == QKeychain::AccessDenied || answer.error == QKeychain::AccessDeniedByUser;
    if (answer.error == QKeychain::NoError && !answer.text.isEmpty()) {
        resolved->passphrase = answer.text;
        resolved->origin = PassphraseOrigin::Keychain;
        found = true;
    } else if (!keyFileExists && (holdsEntry || (storeExists && answer.error != QKeychain::EntryNotFound))) {
        throw GeneralError(
            QStringLiteral("the storage passphrase is kept in the keychain, which cannot be read now (%1): %2")
                .arg(answer.problem, QLatin1String(PassphraseAdvice)));
    } else if (answer.error == QKeychain::EntryNotFound && !keyFileExists && !storeExists && options.createIfMissing) {
        fresh = randomPassphrase();
        auto *write = new QKeychain::WritePasswordJob(options.keychainService);
        write->setInsecureFallback(false);
        write->setKey(options.keychainKey);
        write->setTextData(fresh);
        written = co_await runJob(write, options.keychainTimeout);
        if (written.error == QKeychain::NoError) {
            resolved->passphrase = fresh;
            resolved->origin = PassphraseOrigin::Keychain;
            found = true;
        } else {
            resolved->keychainProblem = written.problem;
        }
    } else {
        // Also when a key file exists: the store was made under the key file's passphrase.
        resolved->keychainProblem = answer.problem.isEmpty() ? QStringLiteral("a key file exists") : answer.problem;
    }
    co_return found;
}

QString readKeyFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw GeneralError(QStringLiteral("cannot read the key file %1: %2").arg(path, file.errorString()));
    // A key file that others can read is tightened rather than refused: the store stays usable.
    if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther)) {
        qCWarning(lcStorage).noquote() << "the key file" << path << "was readable by others; it is now readable only by its owner";
        ::chmod(QFile::encodeName(path).constData(), 0600);
    }
    const QString passphrase = QString::fromUtf8(file.readAll()).trimmed();
    if (passphrase.isEmpty())
        throw GeneralError(QStringLiteral("the key file %1 is empty").arg(path));
    return passphrase;
}

// Reads the key file, or makes it with a fresh passphrase (mode 0600, synced) when missing.
QString keyFilePassphrase(const QString &path)
{
    if (QFileInfo::exists(path))
        return readKeyFile(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw GeneralError(QStringLiteral("cannot create the directory of %1").arg(path));
    const QString passphrase = randomPassphrase();
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST)
        return readKeyFile(path); // another process made it first
    if (fd < 0)
        throw GeneralError(QStringLiteral("cannot create the key file %1").arg(path));
    const QByteArray bytes = passphrase.toUtf8() + '\n';
    try {
        posixfile::writeAllAt(fd, bytes.constData(), bytes.size(), 0, path);
        posixfile::syncFile(fd, path);
    } catch (...) {
        posixfile::closeQuietly(fd);
        QFile::remove(path);
        throw;
    }
    posixfile::closeQuietly(fd);
    posixfile::syncDirectory(QFileInfo(path).absolutePath());
    return passphrase;
}

} // namespace

std::optional<QString> takePassphraseSetting()
{
    // Read once per process: the environment is changed here, so a second read would find nothing.
    static const std::optional<QString> setting = [] {
        std::optional<QString> value;
        if (qEnvironmentVariableIsSet(PassphraseVariable))
            value = qEnvironmentVariable(PassphraseVariable);
        qunsetenv(PassphraseVariable);
        return value;
    }();
    return setting;
}

QString randomPassphrase()
{
    unsigned char bits[32];
    if (RAND_bytes(bits, sizeof bits) != 1)
        throw GeneralError(QStringLiteral("the secure random source failed"));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bits), sizeof bits).toHex());
}

QCoro::Task<ResolvedPassphrase> resolveStoragePassphrase(PassphraseOptions options)
{
    ResolvedPassphrase resolved;
    const QString setting = options.setting.value_or(QString());
    const QString keyFile = QDir(options.keyFileDirectory).filePath(QLatin1String(KeyFileName));
    bool found = false;
    if (!setting.isEmpty()) {
        resolved.passphrase = setting;
        resolved.origin = PassphraseOrigin::Setting;
        found = true;
    } else if (options.useKeychain) {
        auto asking = fromKeychain(options, keyFile, &resolved);
        found = co_await std::move(asking);
        if (!found)
            qCInfo(lcStorage).noquote() << "using the key file for the storage passphrase:" << resolved.keychainProblem;
    }
    if (!found) {
        const bool storeExists = !options.dataFilePath.isEmpty() && QFileInfo::exists(options.dataFilePath);
        if ((!options.createIfMissing || storeExists) && !QFileInfo::exists(keyFile))
            throw GeneralError(
                QStringLiteral("no storage passphrase for the store: %1 is not set, the keychain has none and there "
                               "is no key file %2: %3")
                    .arg(QLatin1String(PassphraseVariable), keyFile, QLatin1String(PassphraseAdvice)));
        resolved.passphrase = keyFilePassphrase(keyFile);
        resolved.origin = PassphraseOrigin::KeyFile;
        resolved.keyFilePath = keyFile;
    }
    co_return resolved;
}

} // namespace tessary
