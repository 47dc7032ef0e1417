#pragma once

// Order keys: short strings of 'a' to 'z' that list groups and elements in byte-wise order. New keys are
// made strictly between two neighbours; an empty lower bound is the start of the list, an empty upper bound
// its end. Failures are results holding a new SDK error: 2 (count 0, or bounds in the wrong order), 63
// (equal bounds), 64 (no room), 66 (a character outside 'a' to 'z').

#include <cstdint>
#include <orvexLumoLib/ValueOrError.h>
#include <string>
#include <utility>
#include <vector>

namespace _orvexLumoLib {

/// Stand for the positions past the end of a lower ('`', just below 'a') and an upper bound ('{', just
/// above 'z'). They take part in the arithmetic only and never appear in a key.
inline constexpr char kOrderKeyLowMark = 0x60;
inline constexpr char kOrderKeyHighMark = 0x7B;

/// A code of 0 on success, else the failure code, with the letter it concerns.
struct OrderKeyLetter {
    int32_t code;
    char letter;
    friend bool operator==(const OrderKeyLetter&, const OrderKeyLetter&) = default;
};

orvexLumoLib::ValueOrError<std::string> orderKeyBetween(const std::string& lower, const std::string& upper);

/// The text that, appended to the first `start` characters of `key`, sorts after `key`.
orvexLumoLib::ValueOrError<std::string> orderKeyAfter(const std::string& key, uint64_t start);

/// The text that, appended to the first `start` characters of `key`, sorts before `key`; fails with 64.
orvexLumoLib::ValueOrError<std::string> orderKeyBefore(const std::string& key, uint64_t start);

/// `candidate`, or a key between it and `upper` when the candidate ends in 'a' and one fits.
orvexLumoLib::ValueOrError<std::string> finishOrderKey(const std::string& candidate,
                                                       const std::string& upper);

/// `count` ascending keys strictly between the bounds; two empty bounds mean "a" to "z".
orvexLumoLib::ValueOrError<std::vector<std::string>> generateOrderKeys(std::string lower, std::string upper,
                                                                       uint64_t count);
orvexLumoLib::ValueOrError<bool> generateOrderKeysRecursive(std::vector<std::string>& keys,
                                                            const std::string& lower,
                                                            const std::string& upper, uint64_t count);

/// Non-empty, only 'a' to 'z', and not made only of 'a'.
bool isValidOrderKey(const std::string& key);

/// The letter at `position`; past the end, `virtualLetter` when it is not NUL. Otherwise (66, ' ').
OrderKeyLetter orderKeyLetterAt(const std::string& key, uint64_t position, char virtualLetter);

/// The midpoint of two letters (virtual letters allowed), or why there is none: 66 when upper is below
/// lower, 63 when they are equal, 64 when they are adjacent (with the letter of the side that can grow).
OrderKeyLetter keyBetweenLetters(char lower, char upper);

namespace orderKeyFailure {
orvexLumoLib::ValueOrError<std::string> stringResult(int32_t code);
orvexLumoLib::ValueOrError<bool> boolResult(int32_t code);
} // namespace orderKeyFailure

} // namespace _orvexLumoLib
