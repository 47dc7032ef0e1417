/*
 * Expands a URI template by scanning it once from left to right. Literal text goes to the output
 * through a helper that keeps percent triplets, and each braced expression sets the expander's
 * separators and flags from its operator. For each named variable the resolver is called, and it
 * writes values back through the expander's append methods. The flags for the first value and for
 * a new variable link these calls: they decide which separator and name precede the next value. If
 * the resolver fails, the result is empty; an expression left open ends the scan with the output
 * written so far.
 */
#include "PercentTriplets.h"

#include <OrvexMox/PathUtilities.h>
#include <OrvexMox/URITemplate.h>

namespace OrvexMox {

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// The index must be inside the text, which both callers check first; the two digits after it are
// bounds-checked here.
bool isTripletAt(const std::string& text, size_t i) {
    return text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2]);
}

// The first n characters of encoded text; an encoded multi-byte UTF-8 character counts as one.
std::string prefixOfEncoded(const std::string& text, int n) {
    // With n = 1, "%C3%A9a" gives "%C3%A9": the lead byte 0xC3 takes three characters, and the
    // triplet %A9 that follows belongs to the same character.
    size_t i = 0;
    for (int taken = 0; taken < n && i < text.size(); ++taken) {
        if (!isTripletAt(text, i)) {
            ++i;
            continue;
        }
        const int lead = hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]);
        i += 3;
        if ((lead & 0xC0) != 0xC0)
            continue;
        // A first hex digit from 8 to B marks a UTF-8 continuation byte, whose top two bits are
        // 10.
        while (i < text.size() && isTripletAt(text, i) && (hexValue(text[i + 1]) & 0xC) == 0x8)
            i += 3;
    }
    return text.substr(0, i);
}

// Holds the output and the state of the current expression. The scan loop sets the fields before
// it calls the resolver, and the append methods read and update them.
class TemplateExpander final : public URITemplateAppender {
public:
    // True until a value has been appended in this expression. A variable for which the resolver
    // appends nothing leaves it set, so the next one still gets the operator's opening text.
    bool first = true;
    bool allowReserved = false;
    bool named = false;
    bool omitEqualsWhenEmpty = false;
    bool explode = false;
    // Set when the scan moves to another variable and cleared by the first append, so that later
    // values of the same variable are joined by a comma unless exploded.
    bool newVariable = false;
    const char* firstText = "";
    const char* separatorText = "";
    // The prefix length in characters, counted after encoding; -1 means that no prefix applies.
    int32_t maxLength = -1;
    std::string output;
    std::string variableName;

    void startExpression(char op) {
        // The remaining flags are not reset here; the scan loop sets them for each expression or
        // each variable.
        allowReserved = named = omitEqualsWhenEmpty = false;
        firstText = "";
        separatorText = ",";
        switch (op) {
        case '+':
            allowReserved = true;
            break;
        case '#':
            firstText = "#";
            allowReserved = true;
            break;
        case '.':
            firstText = separatorText = ".";
            break;
        case '/':
            firstText = separatorText = "/";
            break;
        case ';':
            firstText = separatorText = ";";
            named = omitEqualsWhenEmpty = true;
            break;
        case '?':
            firstText = "?";
            separatorText = "&";
            named = true;
            break;
        case '&':
            firstText = separatorText = "&";
            named = true;
            break;
        default:
            break;
        }
    }

    bool appendValue(std::string value, std::shared_ptr<Error>* outError) override {
        writeSeparator();
        // For a variable "list" with items a and b, {?list} gives "?list=a,b" because the name is
        // written once, while {?list*} gives "?list=a&list=b".
        if (named && (first || explode || newVariable) && !writeName(value.empty(), outError))
            return failed();
        auto encoded = encodeValue(value, outError);
        if (!encoded.isValid())
            return failed();
        output += maxLength > 0 ? prefixOfEncoded(encoded.value(), maxLength) : encoded.value();
        return written();
    }

    bool appendKeyValue(std::pair<std::string, std::string> keyValue,
                        std::shared_ptr<Error>* outError) override {
        writeSeparator();
        // When exploded, the keys stand in for the variable's name: pairs a/1 and b/2 give
        // "?keys=a,1,b,2" for {?keys} and "?a=1&b=2" for {?keys*}.
        if (named && first && !explode && !writeName(keyValue.second.empty(), outError))
            return failed();
        auto key = encodeValue(keyValue.first, outError);
        if (!key.isValid())
            return failed();
        output += key.value();
        output += explode ? "=" : ",";
        auto value = encodeValue(keyValue.second, outError);
        if (!value.isValid())
            return failed();
        output += value.value();
        return written();
    }

    bool appendListItem(std::string value, std::shared_ptr<Error>* outError) override {
        // A list item is written like a value, except that no prefix applies to the rest of the variable.
        maxLength = -1;
        return appendValue(std::move(value), outError);
    }

private:
    void writeSeparator() {
        if (first)
            output += firstText;
        else if (explode || newVariable)
            output += separatorText;
        else
            output += ',';
    }

    bool writeName(bool valueIsEmpty, std::shared_ptr<Error>* outError) {
        auto name = PathUtilities::percentEncodeExceptUnreserved(variableName, outError);
        if (!name.isValid())
            return false;
        output += name.value();
        // With ';' an empty value leaves the bare name, as in ";x", whereas '?' and '&' give "x=".
        if (!(omitEqualsWhenEmpty && valueIsEmpty))
            output += '=';
        return true;
    }

    Optional<std::string> encodeValue(const std::string& text, std::shared_ptr<Error>* outError) const {
        return allowReserved ? PathUtilities::percentEncodeExceptReservedForURITemplates(text, outError)
                             : PathUtilities::percentEncodeExceptUnreserved(text, outError);
    }

    bool written() {
        first = newVariable = false;
        return true;
    }

    // The separator may already be in the output, so the flags move on just as after a successful
    // write.
    bool failed() {
        first = newVariable = false;
        return false;
    }
};

bool isOperator(char c) {
    return c == '+' || c == '#' || c == '.' || c == '/' || c == ';' || c == '?' || c == '&';
}

bool endsName(char c) {
    return c == '}' || c == ',' || c == '*' || c == ':';
}

} // namespace

namespace PathUtilities {

Optional<std::string> expandURITemplate(const std::string& uriTemplate,
                                        const URITemplateVariableResolver& resolver,
                                        std::shared_ptr<Error>* outError) {
    const std::string& t = uriTemplate;
    const size_t n = t.size();
    TemplateExpander expander;
    size_t i = 0;
    while (i < n) {
        if (t[i] != '{') {
            const size_t literalEnd = t.find('{', i);
            const size_t end = literalEnd == std::string::npos ? n : literalEnd;
            detail::appendKeepingTriplets(expander.output, t.substr(i, end - i));
            i = end;
            continue;
        }
        // A lone brace at the end of the template is dropped.
        if (++i == n)
            break;
        if (isOperator(t[i])) {
            expander.startExpression(t[i]);
            ++i;
        } else {
            // Zero matches no operator, so values are joined by commas, without opening text or
            // names.
            expander.startExpression(0);
        }
        expander.first = expander.newVariable = true;

        // One pass per variable of the expression; leaving the loop at the template's end stops the scan.
        while (true) {
            const size_t nameStart = i;
            while (i < n && !endsName(t[i]))
                ++i;
            // The name has no end, so the resolver is not called for it.
            if (i == n)
                return expander.output;
            const std::string name = t.substr(nameStart, i - nameStart);
            expander.explode = false;
            expander.maxLength = -1;
            if (t[i] == '*') {
                expander.explode = true;
                if (++i == n)
                    return expander.output;
            } else if (t[i] == ':') {
                if (++i == n)
                    return expander.output;
                // A prefix must start with a digit from 1 to 9; otherwise maxLength stays at -1
                // and the whole value is written.
                if (t[i] >= '1' && t[i] <= '9') {
                    expander.maxLength = 0;
                    // The bound is tested before each digit, so the largest result is 9999 * 10 +
                    // 9 = 99999, which fits int32_t. Further digits are skipped by the loop below.
                    while (i < n && t[i] >= '0' && t[i] <= '9' && expander.maxLength < 10000) {
                        expander.maxLength = expander.maxLength * 10 + (t[i] - '0');
                        ++i;
                    }
                    if (i == n)
                        return expander.output;
                }
            }
            // Whatever else follows the modifier is ignored up to the next comma or closing brace.
            while (i < n && t[i] != '}' && t[i] != ',')
                ++i;
            // An empty name, as in "{}" or "{a,,b}", is passed over without asking the resolver.
            if (!name.empty()) {
                expander.variableName = name;
                if (!resolver(expander, name, outError))
                    return {};
            }
            if (i == n)
                return expander.output;
            // Steps past the delimiter in both cases: a brace ends the expression, a comma leads
            // to the next name.
            if (t[i++] == '}')
                break;
            expander.newVariable = true;
        }
    }
    return expander.output;
}

} // namespace PathUtilities

} // namespace OrvexMox
