/*
 * Pins down what Optional promises about access, lifetime, copying, fallbacks, comparison and
 * printing. Two helper types make the invisible visible: one counts its live objects, the other
 * can be told to throw when copied. Both keep that state in static members shared by all their
 * objects, so a test has to set it before relying on it.
 */
#include "../support/CapturingLogger.h"
#include "OrvexMox/MoxErrorUtilities.h"
#include "OrvexMox/Optional.h"

#include <gtest/gtest.h>
#include <sstream>
#include <vector>

using namespace OrvexMox;

namespace {

// Counts live objects, to show that an empty optional holds none.
struct Tracked {
    static inline int alive = 0;
    int value;
    explicit Tracked(int v)
        : value(v) {
        ++alive;
    }
    // Declaring a copy constructor suppresses the implicit move constructor, so moves also come
    // through here and are counted.
    Tracked(const Tracked& other)
        : value(other.value) {
        ++alive;
    }
    // Assignment neither creates nor destroys an object, so the count must stay as it is.
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { --alive; }
    bool operator==(const Tracked& other) const { return value == other.value; }
};

struct ThrowsOnCopy {
    // Off at first, so that the source object can be put into its optional before the failing copy
    // is tried.
    static inline bool armed = false;
    ThrowsOnCopy() = default;
    ThrowsOnCopy(const ThrowsOnCopy&) {
        if (armed) {
            throw std::runtime_error("copy");
        }
    }
    // Does not throw, so an exception during an optional's assignment can only come from
    // constructing the value.
    ThrowsOnCopy& operator=(const ThrowsOnCopy&) = default;
};

} // namespace

TEST(Optional, EmptyAccessThrowsWithoutRecord) {
    auto& logger = OrvexTest::CapturingLogger::install();
    // The logger may hold records from earlier tests, and the last check needs to start from none.
    logger.clear();
    Optional<std::string> empty;
    const Optional<std::string>& constEmpty = empty;
    // Covers value(), both operators, the const form and the rvalue form. In the arrow case the
    // check must come before size() runs, as there is no string to ask.
    for (auto access : std::vector<std::function<void()>>{
             [&] { (void)empty.value(); }, [&] { (void)*empty; }, [&] { (void)empty->size(); },
             [&] { (void)constEmpty.value(); }, [&] { (void)std::move(empty).value(); }}) {
        try {
            access();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(),
                         "Assertion failed: isValid() -- attempting to unwrap an invalid optional");
        }
    }
    // A failed access changes nothing, and std::move is only a cast.
    EXPECT_FALSE(empty.isValid());
    EXPECT_TRUE(logger.records().empty());
}

TEST(Optional, HoldsNoObjectWhenEmpty) {
    Tracked::alive = 0;
    {
        Optional<Tracked> empty;
        EXPECT_EQ(Tracked::alive, 0);
        Optional<Tracked> held{Tracked(1)};
        // The temporary is gone by the end of its statement, so only the held copy counts.
        EXPECT_EQ(Tracked::alive, 1);
        held.reset();
        EXPECT_EQ(Tracked::alive, 0);
        // Resetting twice must not destroy twice. If it did, the count would drop to -1 and the
        // later check for 0 would fail.
        held.reset();
        held = Tracked(2);
        EXPECT_EQ(held.value().value, 2);
        held = Optional<Tracked>();
        EXPECT_FALSE(held);
        EXPECT_EQ(Tracked::alive, 0);
        // Left in place on purpose, so that the end of the block shows the optional's destructor
        // destroying its value.
        held = Tracked(3);
    }
    EXPECT_EQ(Tracked::alive, 0);

    const Optional<ThrowsOnCopy> source{ThrowsOnCopy()};
    Optional<ThrowsOnCopy> target;
    ThrowsOnCopy::armed = true;
    // The target is empty, so assignment has to construct a value, and that throws. The target may
    // count as filled only after construction succeeds; otherwise its destructor would run on an
    // object that was never built.
    EXPECT_THROW(target = source, std::runtime_error);
    ThrowsOnCopy::armed = false;
    EXPECT_FALSE(target.isValid());
}

TEST(Optional, CopyAndMove) {
    Optional<std::string> source(std::string("text"));
    Optional<std::string> copy(source);
    EXPECT_EQ(copy.value(), "text");

    Optional<std::string> moved(std::move(source));
    EXPECT_EQ(moved.value(), "text");
    // Moving takes the content but not the validity: the source still holds a string, now emptied.
    EXPECT_TRUE(source.isValid());
    EXPECT_EQ(source.value(), "");

    Optional<std::string> target(std::string("old"));
    Optional<std::string> again(std::string("new"));
    target = std::move(again);
    EXPECT_EQ(target.value(), "new");
    EXPECT_TRUE(again.isValid());
    EXPECT_EQ(again.value(), "");

    Optional<std::string> emptyTarget;
    emptyTarget = copy;
    EXPECT_EQ(emptyTarget.value(), "text");
    // Assigning an empty optional clears the target instead of storing a default string.
    emptyTarget = Optional<std::string>();
    EXPECT_FALSE(emptyTarget.isValid());
    EXPECT_TRUE(!emptyTarget);
}

TEST(Optional, MadeFromConvertibleValues) {
    // Copy initialisation works only with an implicit conversion, so making the constructor
    // explicit would break this line.
    const Optional<std::string> literal = "text";
    EXPECT_EQ(literal.value(), "text");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the system's wording out.
    EXPECT_EQ(makePosixError(2, "open")->description().rfind("open: ", 0), 0u);
    const Optional<long long> widened = 3;
    EXPECT_EQ(widened.value(), 3);
}

TEST(Optional, ValueOrForms) {
    Optional<std::string> empty;
    Optional<std::string> held(std::string("held"));
    EXPECT_EQ(empty.valueOr(std::string("default")), "default");
    EXPECT_EQ(held.valueOr(std::string("default")), "held");

    int calls = 0;
    // A producer is called only when a value is missing: the count stays 0 for the held optional
    // and becomes 1 for the empty one.
    std::function<std::string()> producer = [&] {
        ++calls;
        return std::string("made");
    };
    EXPECT_EQ(held.valueOr(producer), "held");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(empty.valueOr(producer), "made");
    EXPECT_EQ(calls, 1);
    // An empty function does no harm while a value is held, as it is never called; on an empty
    // optional the call itself throws.
    const std::function<std::string()> none;
    EXPECT_EQ(held.valueOr(none), "held");
    EXPECT_THROW(empty.valueOr(none), std::bad_function_call);

    std::string fallback = "fallback";
    // Comparing addresses shows that a reference is returned and not a copy, so the fallback must
    // outlive the result.
    EXPECT_EQ(&empty.valueRefOr(fallback), &fallback);
    EXPECT_EQ(&held.valueRefOr(fallback), &held.value());
    const Optional<std::string>& constEmpty = empty;
    EXPECT_EQ(&constEmpty.valueRefOr(fallback), &fallback);
}

TEST(Optional, EqualityAndSameValue) {
    const Optional<std::string> emptyA, emptyB;
    const Optional<std::string> a(std::string("a")), alsoA(std::string("a")), b(std::string("b"));
    EXPECT_TRUE(emptyA == emptyB);
    // The two comparisons differ on purpose: == treats two empty optionals as equal, while
    // hasSameValue needs a value on both sides.
    EXPECT_FALSE(hasSameValue(emptyA, emptyB));
    EXPECT_FALSE(emptyA == a);
    EXPECT_FALSE(a == emptyA);
    EXPECT_FALSE(hasSameValue(a, emptyA));
    EXPECT_FALSE(hasSameValue(emptyA, a));
    EXPECT_TRUE(a == alsoA);
    EXPECT_TRUE(hasSameValue(a, alsoA));
    EXPECT_TRUE(a != b);

    const Optional<double> nan(std::numeric_limits<double>::quiet_NaN());
    // Comparison is left to the value's own ==, with no shortcut for comparing an object with
    // itself.
    EXPECT_FALSE(nan == nan);

    // Errors compare by domain and code.
    const Optional<Error> error1(*makeMoxError(kMoxErrorDataHandlerFailed, "one"));
    const Optional<Error> error2(*makeMoxError(kMoxErrorDataHandlerFailed, "two"));
    EXPECT_TRUE(hasSameValue(error1, error2));
    EXPECT_FALSE(error1 == Optional<Error>(*makeMoxErrorWithCode(kMoxErrorNoFileOrFolder)));

    const Optional<std::vector<std::string>> list(std::vector<std::string>{"x", "y"});
    EXPECT_TRUE(list == Optional<std::vector<std::string>>(std::vector<std::string>{"x", "y"}));
    EXPECT_FALSE(list == Optional<std::vector<std::string>>(std::vector<std::string>{"x"}));
}

TEST(Optional, StreamsStringOrEmptyMarker) {
    std::ostringstream out;
    out << Optional<std::string>() << "|" << Optional<std::string>(std::string()) << "|"
        << Optional<std::string>(std::string("v"));
    // A missing value prints the marker, but a held empty string prints nothing, hence the two
    // bars side by side.
    EXPECT_EQ(out.str(), "{Empty Optional Value}||v");
}

TEST(Optional, BadOptionalAccessText) {
    const Detail::bad_optional_access error;
    const Detail::bad_optional_access copy(error);
    EXPECT_STREQ(copy.what(), "OrvexMox::bad_optional_access");
    // Reading the text through the base class shows that what() is really overridden.
    const std::exception& base = copy;
    EXPECT_STREQ(base.what(), "OrvexMox::bad_optional_access");
}
