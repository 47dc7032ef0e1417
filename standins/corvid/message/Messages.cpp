// Messages, end points and the listener base of the messaging library.

#include "Dispatcher.h"

#include <corvid/CorvidMessage.h>
#include <cstring>

namespace orvex::corvid::api5 {

namespace {

// Null becomes an empty text here, since constructing a std::string from a null pointer is
// undefined; the constructors and SetPayload accept null through this.
std::string textOf(const char* text) {
    return text ? std::string(text) : std::string();
}

// Writes exactly text.size() bytes and no terminating zero: "abc" fills three bytes. The caller
// therefore asks the matching size getter first, provides at least that much room, and adds a zero
// itself if it wants a C string. A null buffer or an empty text writes nothing.
void copyOut(const std::string& text, char* buffer) {
    if (buffer && !text.empty()) {
        std::memcpy(buffer, text.data(), text.size());
    }
}

} // namespace

EndPoint::EndPoint() = default;
EndPoint::EndPoint(const char* name, uint64_t processId)
    : name_(textOf(name))
    , processId_(processId) {}
EndPoint::EndPoint(const EndPoint&) = default;
EndPoint& EndPoint::operator=(const EndPoint&) = default;
EndPoint::~EndPoint() = default;

uint32_t EndPoint::GetNameSize() const {
    return static_cast<uint32_t>(name_.size());
}
void EndPoint::GetName(char* buffer) const {
    copyOut(name_, buffer);
}
uint64_t EndPoint::GetProcessId() const {
    return processId_;
}

CorvidMessage::CorvidMessage(const char* type)
    : type_(textOf(type)) {}
CorvidMessage::CorvidMessage(const CorvidMessage&) = default;
CorvidMessage& CorvidMessage::operator=(const CorvidMessage&) = default;
CorvidMessage::~CorvidMessage() = default;

uint32_t CorvidMessage::GetTypeSize() const {
    return static_cast<uint32_t>(type_.size());
}
void CorvidMessage::GetType(char* buffer) const {
    copyOut(type_, buffer);
}

SuiteMessage::SuiteMessage(const char* type)
    : CorvidMessage(type) {}
SuiteMessage::SuiteMessage(const SuiteMessage&) = default;
SuiteMessage& SuiteMessage::operator=(const SuiteMessage&) = default;
SuiteMessage::~SuiteMessage() = default;

void SuiteMessage::SetSource(const EndPoint& source) {
    source_ = source;
}
EndPoint SuiteMessage::GetSource() const {
    return source_;
}
void SuiteMessage::SetPayload(const char* payload) {
    payload_ = textOf(payload);
}
uint32_t SuiteMessage::GetPayloadSize() const {
    return static_cast<uint32_t>(payload_.size());
}
void SuiteMessage::GetPayload(char* buffer) const {
    copyOut(payload_, buffer);
}

ICorvidMessageListener::ICorvidMessageListener() = default;
// Derived destructors have already run at this point, so only the address is still of use: it is
// handed on so that the live dispatcher does not keep a pointer to a listener that is gone.
ICorvidMessageListener::~ICorvidMessageListener() {
    detail::forgetListener(this);
}

} // namespace orvex::corvid::api5
