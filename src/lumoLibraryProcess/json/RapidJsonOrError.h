#pragma once

// A parsed RapidJSON document (and a value inside it), or the error that stands in its place.
// Copies of a holder share one implementation.

#include <memory>
#include <rapidjson/document.h>
#include <string>

namespace OrvexMox {
class Error;
}

namespace _orvexLumoLib {

class RapidJsonOrErrorImpl {
public:
    using Document = rapidjson::Document;
    using Value = rapidjson::Value;

    // Over the document's root. A document that failed to parse, or no document at all, makes
    // an invalid holder whose error tells why.
    static std::shared_ptr<RapidJsonOrErrorImpl> fromDocument(std::shared_ptr<Document> document);
    // Over one value inside the document, which must outlive nothing but the document.
    static std::shared_ptr<RapidJsonOrErrorImpl> fromDocumentAndValue(std::shared_ptr<Document> document,
                                                                      const Value* value);
    static std::shared_ptr<RapidJsonOrErrorImpl> fromError(std::shared_ptr<OrvexMox::Error> error);
    // The SDK error of `code` with `message`.
    static std::shared_ptr<RapidJsonOrErrorImpl> fromErrorCode(int code, const std::string& message);

    RapidJsonOrErrorImpl(std::shared_ptr<Document> document, std::shared_ptr<OrvexMox::Error> error,
                         const Value* value);

    bool isValid() const;
    // Empty for a valid holder. Fixed when the holder is made, so copies on several threads may
    // ask at once.
    const std::shared_ptr<OrvexMox::Error>& error() const { return error_; }

    const std::shared_ptr<Document> document;
    const Value* const value;

private:
    std::shared_ptr<OrvexMox::Error> error_;
};

class RapidJsonOrError {
public:
    using Document = rapidjson::Document;
    using Value = rapidjson::Value;

    explicit RapidJsonOrError(std::shared_ptr<RapidJsonOrErrorImpl> held)
        : impl(std::move(held)) {}

    // A holder of the SDK error of `code` with the message "Auto-created from error Code".
    static std::shared_ptr<RapidJsonOrError> fromErrorCode(int code);
    // One JSON null for the whole process; error holders point at it.
    static const Value& emptyValue();

    bool isValid() const { return impl->isValid(); }
    // These four throw the SDK error 30 "RapidJsonValue is not valid" from an invalid holder.
    const std::shared_ptr<Document>& document() const;
    // The held value.
    const Value& value() const;
    const Value* heldValue() const;
    RapidJsonOrErrorImpl& checkedImpl() const;
    // Empty for a valid holder.
    const std::shared_ptr<OrvexMox::Error>& error() const { return impl->error(); }

    std::shared_ptr<RapidJsonOrErrorImpl> impl;
};

} // namespace _orvexLumoLib
