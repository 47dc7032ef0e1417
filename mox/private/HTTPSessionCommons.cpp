#include <OrvexMox/Error.h>
#include <OrvexMox/HTTPResponse.h>
#include <OrvexMox/HTTPSessionCommons.h>
#include <OrvexMox/JSONSerialization.h>
#include <OrvexMox/JSONValueImpl.h>
#include <OrvexMox/MoxErrorUtilities.h>

namespace OrvexMox {

namespace {

using ValueType = JSONValue::ValueType;

struct ParsedBody {
    std::shared_ptr<JSONValueImpl> root;
    std::shared_ptr<Error> error;
    bool empty = false;
};

ParsedBody parseBody(const std::shared_ptr<HTTPResponse>& response) {
    ParsedBody body;
    const std::string text = response ? response->getData() : std::string();
    body.root = parseJSONString(text, &body.error);
    body.empty = isMoxErrorWithCode(body.error, 51);
    return body;
}

void setEmptyBodyError(std::shared_ptr<Error>* error, const ParsedBody& body) {
    setMoxError(error, 51, "Response body is empty", body.error);
}

void setUnparseableBodyError(std::shared_ptr<Error>* error, const ParsedBody& body) {
    setMoxError(error, 50, "Response cannot be parsed as JSON", body.error);
}

} // namespace

Optional<JSONObject> responseBodyAsJSON(const std::shared_ptr<HTTPResponse>& response,
                                        std::shared_ptr<Error>* error) {
    const ParsedBody body = parseBody(response);
    if (body.root && !body.error && body.root->valueType() == ValueType::Object)
        return JSONObject(std::static_pointer_cast<JSONObjectImpl>(body.root));
    if (body.empty) {
        setEmptyBodyError(error, body);
        return JSONObject();
    }
    setUnparseableBodyError(error, body);
    return Optional<JSONObject>();
}

Optional<JSONValue> responseBodyAsJSONValue(const std::shared_ptr<HTTPResponse>& response,
                                            std::shared_ptr<Error>* error) {
    const ParsedBody body = parseBody(response);
    if (body.root && !body.error)
        return JSONValue::sharingNode(body.root);
    if (body.empty)
        setEmptyBodyError(error, body);
    else
        setUnparseableBodyError(error, body);
    return Optional<JSONValue>();
}

Optional<std::string> HTTPError::errorTypeFromBody() const {
    if (!response())
        return Optional<std::string>();
    const auto body = responseBodyAsJSON(response(), nullptr);
    if (!body.isValid())
        return Optional<std::string>();
    return body.value().stringValueForKey("type");
}

} // namespace OrvexMox
