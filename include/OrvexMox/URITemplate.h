#pragma once

// Expansion of URI templates (RFC 6570, levels 1 to 4). The caller's resolver supplies each variable's
// value through the appender it is handed.

#include <OrvexMox/Error.h>
#include <OrvexMox/Optional.h>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace OrvexMox {

class URITemplateAppender {
public:
    virtual ~URITemplateAppender() = default;
    // A string value; the variable's prefix length applies.
    virtual bool appendValue(std::string value, std::shared_ptr<Error>* outError) = 0;
    // One pair of an associative value.
    virtual bool appendKeyValue(std::pair<std::string, std::string> keyValue,
                                std::shared_ptr<Error>* outError) = 0;
    // One element of a list value; no prefix applies.
    virtual bool appendListItem(std::string value, std::shared_ptr<Error>* outError) = 0;
};

// Called once per variable name in template order. It appends nothing for an undefined variable, and
// returns false to abandon the expansion.
using URITemplateVariableResolver = std::function<bool(URITemplateAppender& appender, const std::string& name,
                                                       std::shared_ptr<Error>* outError)>;

namespace PathUtilities {

// Malformed templates never fail; only a resolver that returns false gives an empty result.
Optional<std::string> expandURITemplate(const std::string& uriTemplate,
                                        const URITemplateVariableResolver& resolver,
                                        std::shared_ptr<Error>* outError);

} // namespace PathUtilities

} // namespace OrvexMox
