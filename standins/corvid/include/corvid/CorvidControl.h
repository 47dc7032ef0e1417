#pragma once

// The control library: knows the end points registered in the messaging home's registry file
// "endpoints.json", tells whether one runs and launches it.
//
// Registry format (UTF-8 JSON; "arguments" is optional):
//   {"LIBS": {"program": "/path/to/program", "arguments": ["--flag", "value"]}}
// A relative program path is taken relative to the messaging home. An end point runs while a
// dispatcher configured with its name is connected to the broker.

#include <corvid/CorvidExport.h>
#include <cstdint>

namespace orvex::corvid::api5 {

enum CorvidControlErrorCode : int32_t {
    kCorvidControlNoError = 0,
    kCorvidControlInvalidArgument = 1,
    kCorvidControlUnknownEndpoint = 2,
    kCorvidControlRegistryUnreadable = 3,
    kCorvidControlLaunchFailed = 4,
    kCorvidControlBrokerUnreachable = 5,
    kCorvidControlHomeUnavailable = 6,
    kCorvidControlNoInstance = 7,
};

// Name of the registry file in the messaging home.
inline constexpr const char* kCorvidRegistryFileName = "endpoints.json";

// The process's one controller; every GetInstance is matched by one ReleaseInstance. Every operation
// takes an optional out-pointer for the error code.
class CORVID_CONTROL_API ICorvidController {
public:
    static CorvidControlErrorCode GetInstance(ICorvidController** instance);
    static CorvidControlErrorCode ReleaseInstance();

    ICorvidController(const ICorvidController&) = delete;
    ICorvidController& operator=(const ICorvidController&) = delete;

    // The operations below keep their positions in the table of virtual operations; the reserved ones
    // do nothing.
    virtual void Reserved0() = 0;
    virtual void Reserved1() = 0;
    // Starts the end point's program detached, with the registry's arguments followed by `arguments`
    // as one more argument when it is not empty, and the messaging home passed on in the environment.
    // A new process is started even when the end point runs already. `flag` is accepted and unused.
    virtual bool Launch(const char* name, bool flag, const char* arguments,
                        CorvidControlErrorCode* error) = 0;
    virtual bool IsRunning(const char* name, CorvidControlErrorCode* error) = 0;
    virtual void Reserved4() = 0;
    // True when the registry names the end point.
    virtual bool IsKnown(const char* name, CorvidControlErrorCode* error) = 0;

protected:
    ICorvidController() = default;
    ~ICorvidController() = default;
};

} // namespace orvex::corvid::api5
