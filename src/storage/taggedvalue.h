#pragma once

// The tagged value encoding: the plaintext that the store encrypts into a frame. One tag byte,
// then the payload; numbers are little-endian IEEE-754 doubles, counts u32.
//
// JSON values map onto the tags as follows: null 0, integers 1 (as doubles, so only integers of
// magnitude up to 2^53 can be written exactly), reals 2, booleans 3, texts 4, binary 5, arrays 6
// (all integers), 7 (all reals), 8 (all booleans), 9 (all texts) or else 10, objects 11 with
// text keys. Reading accepts every tag, sets (13, 14, 15, 19) included, and gives integers for
// tags 1 and 6; a map key that is not a text is read as its compact JSON text.

#include "base/json.h"

#include <QByteArray>

namespace tessary {

namespace ValueTag {
enum : quint8 {
    Null = 0,
    Integer = 1,
    Real = 2,
    Boolean = 3,
    Text = 4,
    ByteList = 5,
    IntegerList = 6,
    RealList = 7,
    BooleanList = 8,
    TextList = 9,
    MixedList = 10,
    Map = 11,
    IntegerSet = 13,
    RealSet = 14,
    TextSet = 15,
    MixedSet = 19,
};
}

// Throws InvalidArgumentError for a value that has no tag (an integer too large to be held
// exactly by a double, a non-finite real, nesting deeper than 512 levels).
QByteArray encodeTaggedValue(const Json &value);
// Throws InvalidArgumentError naming the key path (`path`, then ".member" and "[index]") of the
// first part of `value` that encodeTaggedValue() would refuse.
void checkStorable(const Json &value, const QString &path);
// Throws GeneralError for malformed input; never reads past `data` or allocates more than
// `data` could hold.
Json decodeTaggedValue(const QByteArray &data);

} // namespace tessary
