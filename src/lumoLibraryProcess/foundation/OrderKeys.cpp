/*
 * Makes lower-case text keys that sort between two given keys under std::string comparison.
 * orderKeyBetween walks both keys to the first position where they differ and, when the letters
 * there are adjacent, builds the rest with orderKeyBefore or orderKeyAfter. finishOrderKey then
 * tries to lengthen a key that ends in 'a' by calling orderKeyBetween again. generateOrderKeys
 * makes several keys by splitting the range recursively. An empty bound leaves that side open, and
 * failures travel back as error values.
 */
#include "foundation/OrderKeys.h"

#include <algorithm>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

namespace {

bool isKeyLetter(char c) {
    return c >= 'a' && c <= 'z';
}

// Rounds up: 'a' and 'd' give 'c'. With a distance of at least 2 the result lies strictly between
// both letters; with 1 it would be the upper letter itself.
char midpoint(char lower, char upper) {
    return static_cast<char>(lower + (upper - lower + 1) / 2);
}

} // namespace

namespace orderKeyFailure {
ValueOrError<std::string> stringResult(int32_t code) {
    return ValueOrError<std::string>(createError(code, {}));
}
ValueOrError<bool> boolResult(int32_t code) {
    return ValueOrError<bool>(createError(code, {}));
}
} // namespace orderKeyFailure

// Accepts "aab" but neither "aaa" nor an empty key.
bool isValidOrderKey(const std::string& key) {
    bool onlyA = true;
    for (const char c : key) {
        if (!isKeyLetter(c)) {
            return false;
        }
        onlyA = onlyA && c == 'a';
    }
    return !key.empty() && !onlyA;
}

// A letter standing in for the end of the key applies only past that end; a bad character inside
// the key stays an error, as does a virtual letter of '\0'.
OrderKeyLetter orderKeyLetterAt(const std::string& key, uint64_t position, char virtualLetter) {
    if (position < key.size()) {
        if (isKeyLetter(key[position])) {
            return {0, key[position]};
        }
    } else if (virtualLetter != '\0') {
        return {0, virtualLetter};
    }
    return {kErrorOrderKeysInvalidSymbols, ' '};
}

OrderKeyLetter keyBetweenLetters(char lower, char upper) {
    if (upper < lower) {
        return {kErrorOrderKeysInvalidSymbols, ' '};
    }
    if (upper == lower) {
        return {kErrorOrderKeysSame, ' '};
    }
    if (upper - lower >= 2) {
        return {0, midpoint(lower, upper)};
    }
    if (lower != kOrderKeyLowMark) {
        // Adjacent letters leave no room, yet one is returned with the code: 'c' and 'd' give 'c'.
        return {kErrorOrderKeysNoSpace, lower};
    }
    return {kErrorOrderKeysNoSpace, upper == kOrderKeyHighMark ? ' ' : upper};
}

// Returns only the part from `start` on; the caller supplies the prefix. The first letter with
// room below the high mark is raised about halfway and the rest dropped. Without such a letter, or
// with `start` at the end, 'n' is appended, so this does not fail.
ValueOrError<std::string> orderKeyAfter(const std::string& key, uint64_t start) {
    std::string text;
    for (uint64_t i = start; i < key.size(); ++i) {
        const auto c = static_cast<signed char>(key[i]);
        if (kOrderKeyHighMark - c > 1) {
            text += static_cast<char>(c + (kOrderKeyHighMark - c + 1) / 2);
            return text;
        }
        text += static_cast<char>(c);
    }
    text += 'n';
    return text;
}

// Also returns only the part from `start` on. From 0, "e" gives "c", "ab" gives "aa" and "aa"
// gives its own prefix "a", while "a" has nothing below it and fails.
ValueOrError<std::string> orderKeyBefore(const std::string& key, uint64_t start) {
    if (key.empty()) {
        return orderKeyFailure::stringResult(kErrorOrderKeysNoSpace);
    }
    std::string text;
    for (uint64_t i = start; i < key.size(); ++i) {
        const int d = static_cast<signed char>(key[i]) - 'a';
        if (d == 0) {
            if (i + 1 == key.size() && i > start) {
                return text;
            }
            text += 'a';
        } else if (d > 0) {
            text += static_cast<char>('a' + d / 2);
            return text;
        }
        // Characters below 'a' are skipped.
    }
    return orderKeyFailure::stringResult(kErrorOrderKeysNoSpace);
}

// Between "a" and "bb" the candidate is "ba"; a second round between "ba" and "bb" gives "ban". If
// that round fails, the candidate itself is still a valid answer.
ValueOrError<std::string> finishOrderKey(const std::string& candidate, const std::string& upper) {
    if (candidate.empty() || candidate.back() != 'a') {
        return candidate;
    }
    auto between = orderKeyBetween(candidate, upper);
    if (between.isValid()) {
        return between;
    }
    return candidate;
}

ValueOrError<std::string> orderKeyBetween(const std::string& lower, const std::string& upper) {
    if (lower == upper) {
        return orderKeyFailure::stringResult(kErrorOrderKeysSame);
    }
    // Order is checked only when both bounds are given, since an empty upper bound compares below
    // every key but means an open end.
    if (!lower.empty() && !upper.empty() && upper < lower) {
        return orderKeyFailure::stringResult(kErrorInvalidArgument);
    }

    const size_t longest = std::max(lower.size(), upper.size());
    std::string key;
    // The keys differ, so a decision is reached by position `longest` at the latest.
    for (size_t i = 0; i <= longest; ++i) {
        const bool lowerEnded = i >= lower.size();
        const bool upperEnded = i >= upper.size();
        const char a = lowerEnded ? kOrderKeyLowMark : lower[i];
        if (!lowerEnded && !isKeyLetter(a)) {
            return orderKeyFailure::stringResult(kErrorOrderKeysInvalidSymbols);
        }
        const char b = upperEnded ? kOrderKeyHighMark : upper[i];
        if (!upperEnded && !isKeyLetter(b)) {
            return orderKeyFailure::stringResult(kErrorOrderKeysInvalidSymbols);
        }

        if (a == b) {
            key += a;
            continue;
        }
        if (b - a >= 2) {
            key += midpoint(a, b);
            return finishOrderKey(key, upper);
        }
        if (b - a != 1) {
            // Cannot happen for keys in order; refuse rather than make a key outside the bounds.
            return orderKeyFailure::stringResult(kErrorOrderKeysWrongOrder);
        }

        // Adjacent letters: extend below the upper key if it leaves room, else above the lower key.
        if (!upperEnded) {
            const auto before = orderKeyBefore(upper, i + 1);
            if (before.isValid()) {
                key += b;
                key += before.value();
                return finishOrderKey(key, upper);
            }
            // The lower key is a prefix of the upper one here, so the upper key cut after this
            // letter is longer than the first and shorter than the second, hence between them.
            if (lowerEnded && i > 0 && i + 1 < longest) {
                key += b;
                return finishOrderKey(key, upper);
            }
        }
        if (lowerEnded) {
            return orderKeyFailure::stringResult(kErrorOrderKeysNoSpace);
        }
        // Keeping the lower key's letter stays below the upper key whatever follows, so only the
        // remainder has to rise.
        key += a;
        key += orderKeyAfter(lower, i + 1).value();
        return finishOrderKey(key, upper);
    }
    return orderKeyFailure::stringResult(kErrorOrderKeysSame);
}

// Appends in ascending order: keys below mid, mid, then keys above. On failure `keys` may already
// hold entries.
ValueOrError<bool> generateOrderKeysRecursive(std::vector<std::string>& keys, const std::string& lower,
                                              const std::string& upper, uint64_t count) {
    if (count == 0) {
        return ValueOrError<bool>(createError(kErrorInvalidArgument, {}));
    }
    auto mid = orderKeyBetween(lower, upper);
    if (!mid.isValid()) {
        return ValueOrError<bool>(mid.error());
    }
    if (count == 1) {
        keys.push_back(mid.value());
        return true;
    }
    // The lower part gets the larger share: a count of 6 gives 3 below, mid, and 2 above; a count
    // of 3 gives 2 below and none above.
    const uint64_t left = (count - 1) / 2 + 1;
    uint64_t right = (count - 1) - left;
    if (!generateOrderKeysRecursive(keys, lower, mid.value(), left).isValid()) {
        // No room below mid, so the remaining keys are all requested above it.
        right = count - 1;
    }
    keys.push_back(mid.value());
    if (right > 0) {
        auto rightPart = generateOrderKeysRecursive(keys, mid.value(), upper, right);
        if (!rightPart.isValid()) {
            return rightPart;
        }
    }
    return true;
}

// Two empty bounds become "a" and "z", because orderKeyBetween refuses equal keys. Three keys then
// come out as "e", "h", "n".
ValueOrError<std::vector<std::string>> generateOrderKeys(std::string lower, std::string upper,
                                                         uint64_t count) {
    static const std::string kFirst = "a";
    static const std::string kLast = "z";
    const bool unbounded = lower.empty() && upper.empty();
    std::vector<std::string> keys;
    auto generated =
        generateOrderKeysRecursive(keys, unbounded ? kFirst : lower, unbounded ? kLast : upper, count);
    if (!generated.isValid()) {
        return ValueOrError<std::vector<std::string>>(generated.error());
    }
    return keys;
}

} // namespace _orvexLumoLib
