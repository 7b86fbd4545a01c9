#pragma once

// Reading an option's value from the command line.

#include "base/errors.h"

#include <QStringList>

namespace tessary::cli {

// The value after the option at `i`, moving `i` onto it; fails naming the option when none follows.
inline QString optionValue(const QStringList &arguments, qsizetype &i)
{
    if (i + 1 >= arguments.size())
        throw InvalidArgumentError(QStringLiteral("%1 needs a value").arg(arguments.at(i)));
    return arguments.at(++i);
}

} // namespace tessary::cli
