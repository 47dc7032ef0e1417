/*
 * Checks how URI templates expand, from the operators to malformed text. A resolver built on three
 * maps answers the names that the expansion asks for by pushing a string, list items or pairs into
 * the appender. It returns true for unknown names too, so they expand to nothing instead of
 * failing. A resolver that returns false abandons the expansion and leaves an invalid result.
 */
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/URITemplate.h>
#include <gtest/gtest.h>
#include <map>
#include <vector>

using namespace OrvexMox;
using namespace OrvexMox::PathUtilities;

namespace {

struct Variables {
    // The value of accent is a two-byte character followed by a percent sign; broken ends in the
    // first byte of a two-byte sequence, which is not valid UTF-8.
    std::map<std::string, std::string> strings = {{"var", "value"},        {"hello", "Hello World!"},
                                                  {"path", "/foo/bar"},    {"empty", ""},
                                                  {"accent", "\xC3\xA9%"}, {"broken", "x\xC3"}};
    std::map<std::string, std::vector<std::string>> lists = {{"list", {"red", "green", "blue"}}};
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> pairs = {
        {"keys", {{"semi", ";"}, {"dot", "."}, {"comma", ","}}}};
    std::vector<std::string> asked;

    URITemplateVariableResolver resolver() {
        // The lambda captures this, so the Variables object must outlive the resolver.
        return [this](URITemplateAppender& appender, const std::string& name, std::shared_ptr<Error>* error) {
            asked.push_back(name);
            if (auto s = strings.find(name); s != strings.end())
                return appender.appendValue(s->second, error);
            if (auto l = lists.find(name); l != lists.end()) {
                for (const auto& item : l->second)
                    appender.appendListItem(item, error);
            }
            if (auto p = pairs.find(name); p != pairs.end()) {
                for (const auto& pair : p->second)
                    appender.appendKeyValue(pair, error);
            }
            return true;
        };
    }
};

std::string expand(const std::string& uriTemplate) {
    Variables variables;
    auto result = expandURITemplate(uriTemplate, variables.resolver(), nullptr);
    EXPECT_TRUE(result.isValid()) << uriTemplate;
    return result.valueOr("<none>");
}

} // namespace

TEST(URITemplates, ExpandsEveryOperator) {
    // Prefix lengths count characters, not bytes: {accent:1} gives both bytes of the first
    // character as %C3%A9, and {accent:2} adds the percent sign as %25. A length of 0, or one past
    // the end, gives the whole value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{var}", "value"},
        {"{hello}", "Hello%20World%21"},
        {"{+hello}", "Hello%20World!"},
        {"{#hello}", "#Hello%20World!"},
        {"{+path:6}/here", "/foo/b/here"},
        {"{var:3}", "val"},
        {"{var:0}", "value"},
        {"{var:30}", "value"},
        {"{list}", "red,green,blue"},
        {"{list*}", "red,green,blue"},
        {"{/list*}", "/red/green/blue"},
        {"{/list}", "/red,green,blue"},
        {"{.list*}", ".red.green.blue"},
        {"{;list}", ";list=red,green,blue"},
        {"{;list*}", ";list=red;list=green;list=blue"},
        {"{?list*}", "?list=red&list=green&list=blue"},
        {"{&list}", "&list=red,green,blue"},
        {"{keys}", "semi,%3B,dot,.,comma,%2C"},
        {"{keys*}", "semi=%3B,dot=.,comma=%2C"},
        {"{?keys}", "?keys=semi,%3B,dot,.,comma,%2C"},
        {"{?keys*}", "?semi=%3B&dot=.&comma=%2C"},
        {"{+keys}", "semi,;,dot,.,comma,,"},
        {"{;empty}", ";empty"},
        {"{?empty}", "?empty="},
        {"{&empty}", "&empty="},
        {"{undef,var}", "value"},
        {"{?undef,var}", "?var=value"},
        {"{?var,hello}", "?var=value&hello=Hello%20World%21"},
        {"{var,hello}", "value,Hello%20World%21"},
        {"{/var,path}", "/value/%2Ffoo%2Fbar"},
        {"{undef}", ""},
        {"{accent:1}", "%C3%A9"},
        {"{accent:2}", "%C3%A9%25"},
        {"X{.var}", "X.value"},
    };
    for (const auto& [uriTemplate, expected] : cases)
        EXPECT_EQ(expand(uriTemplate), expected) << uriTemplate;
}

TEST(URITemplates, LiteralsAreEncodedLikeReservedText) {
    // An escape already in the literal stays %2f instead of turning into %252f.
    EXPECT_EQ(expand("a b/%2f?x=1&y#z"), "a%20b/%2f?x=1&y#z");
    EXPECT_EQ(expand("\xC3\xA9/{var}"), "%C3%A9/value");
}

TEST(URITemplates, MalformedTemplatesNeverFail) {
    EXPECT_EQ(expand("a{"), "a");
    EXPECT_EQ(expand("a{var"), "a");
    // A non-digit after the colon still lets the variable expand without a closing brace, while
    // text that ends after digits or a star gives nothing.
    EXPECT_EQ(expand("{var:x"), "value");
    EXPECT_EQ(expand("{var:12"), "");
    EXPECT_EQ(expand("{var*"), "");
    EXPECT_EQ(expand("{,var}"), "value");
    EXPECT_EQ(expand("{var:3junk}/x"), "val/x");
    EXPECT_EQ(expand("{!var}"), "");
    EXPECT_EQ(expand("{}{var}"), "value");
}

TEST(URITemplates, ResolverIsAskedInOrderAndCanAbandon) {
    Variables variables;
    auto result = expandURITemplate("{a}{?b,c}x{d}", variables.resolver(), nullptr);
    // None of these names is defined, yet each is asked for once, from left to right.
    EXPECT_EQ(variables.asked, (std::vector<std::string>{"a", "b", "c", "d"}));

    Variables stopping;
    int calls = 0;
    // The resolver accepts var and refuses hello, so path is not reached: two calls.
    auto abandoned = expandURITemplate(
        "{var}{hello}{path}",
        [&](URITemplateAppender& appender, const std::string& name, std::shared_ptr<Error>* error) {
            ++calls;
            return name != "hello";
        },
        nullptr);
    EXPECT_FALSE(abandoned.isValid());
    EXPECT_EQ(calls, 2);
}

TEST(URITemplates, AnEncodingFailureReachesTheResolver) {
    Variables variables;
    std::shared_ptr<Error> error;
    // The resolver returns the false it gets from appendValue, which is what ends the expansion
    // here.
    auto result = expandURITemplate("{broken}", variables.resolver(), &error);
    EXPECT_FALSE(result.isValid());
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorOperationRefused));
}
