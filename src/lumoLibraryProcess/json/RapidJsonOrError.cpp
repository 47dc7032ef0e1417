/*
 * Builds and guards holders that carry either a parsed document with a value in it, or an error.
 * The factories derive the error from the document's parse state and hand document, error and
 * value to the constructor. Access to the document or value passes through checkedImpl, which
 * throws for an invalid holder, while error() stays readable so a caller can learn the reason.
 */
#include "json/RapidJsonOrError.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

// Null means that the document is usable; a missing document is itself an error, so callers may
// pass a null pointer.
std::shared_ptr<OrvexMox::Error> documentError(const rapidjson::Document* document) {
    if (!document)
        return createErrorWithMessage(kErrorLogicalError, "RapidJsonValue:: not intialized", nullptr);
    if (!document->HasParseError())
        return nullptr;
    const std::string text =
        "RapidJsonValue:: parse error Code: " + std::to_string(document->GetParseError()) +
        " json err position: " + std::to_string(document->GetErrorOffset());
    return createErrorWithMessage(kErrorLogicalError, text.c_str(), nullptr);
}

[[noreturn]] void throwNotValid() {
    throw createErrorWithMessage(kErrorLogicalError, "RapidJsonValue is not valid", nullptr);
}

} // namespace

RapidJsonOrErrorImpl::RapidJsonOrErrorImpl(std::shared_ptr<Document> owner,
                                           std::shared_ptr<OrvexMox::Error> error, const Value* held)
    : document(std::move(owner))
    , value(held)
    , error_(std::move(error)) {}

std::shared_ptr<RapidJsonOrErrorImpl> RapidJsonOrErrorImpl::fromDocument(std::shared_ptr<Document> document) {
    // A Document is itself the root Value, hence the cast. Root and error are taken before the
    // document is handed over; moving the shared_ptr leaves the object where it is, so the raw
    // pointer stays good.
    const Value* root =
        document ? static_cast<const Value*>(document.get()) : &RapidJsonOrError::emptyValue();
    auto error = documentError(document.get());
    return std::make_shared<RapidJsonOrErrorImpl>(std::move(document), std::move(error), root);
}

std::shared_ptr<RapidJsonOrErrorImpl>
RapidJsonOrErrorImpl::fromDocumentAndValue(std::shared_ptr<Document> document, const Value* value) {
    auto error = documentError(document.get());
    // The shared null replaces a null pointer, so that value() can dereference what is held.
    if (!value)
        value = &RapidJsonOrError::emptyValue();
    return std::make_shared<RapidJsonOrErrorImpl>(std::move(document), std::move(error), value);
}

std::shared_ptr<RapidJsonOrErrorImpl>
RapidJsonOrErrorImpl::fromError(std::shared_ptr<OrvexMox::Error> error) {
    // A null error is treated like a missing document, so that the invalid holder still carries a
    // reason.
    if (!error)
        error = documentError(nullptr);
    return std::make_shared<RapidJsonOrErrorImpl>(nullptr, std::move(error), &RapidJsonOrError::emptyValue());
}

std::shared_ptr<RapidJsonOrErrorImpl> RapidJsonOrErrorImpl::fromErrorCode(int code,
                                                                          const std::string& message) {
    return fromError(createErrorWithMessage(code, message.c_str(), nullptr));
}

bool RapidJsonOrErrorImpl::isValid() const {
    // error_ was fixed at construction, but the parse state is asked at each call: if another
    // owner parses the shared document anew and that fails, the holder turns invalid.
    return !error_ && document && !document->HasParseError();
}

std::shared_ptr<RapidJsonOrError> RapidJsonOrError::fromErrorCode(int code) {
    return std::make_shared<RapidJsonOrError>(
        RapidJsonOrErrorImpl::fromErrorCode(code, "Auto-created from error Code"));
}

const rapidjson::Value& RapidJsonOrError::emptyValue() {
    // Built on first use, with initialisation that is thread-safe by the language, and kept until
    // the program ends, so holders may keep its bare address.
    static const Value empty;
    return empty;
}

const std::shared_ptr<rapidjson::Document>& RapidJsonOrError::document() const {
    return checkedImpl().document;
}

const rapidjson::Value& RapidJsonOrError::value() const {
    // A reference into the document lasts only as long as the document, so the caller must keep a
    // holder or the document's shared_ptr.
    return *checkedImpl().value;
}

const rapidjson::Value* RapidJsonOrError::heldValue() const {
    return checkedImpl().value;
}

RapidJsonOrErrorImpl& RapidJsonOrError::checkedImpl() const {
    // `impl` must not be null. Validity is checked on each access, not once.
    if (!impl->isValid())
        throwNotValid();
    return *impl;
}

} // namespace _orvexLumoLib
