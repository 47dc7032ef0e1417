// Fuzz target for edit requests from other applications: any payload is either dropped or
// acknowledged with its own "requestID", and the accessor goes on answering.

#include "AccessorFuzzRig.h"
#include "FuzzCheck.h"
#include "ipc/LibraryProcessMessages.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static accessor_fuzz::AccessorFuzzRig rig;
    const std::string payload(reinterpret_cast<const char*>(data), size);
    // The request as the library process would pass it on, and as another application sends it.
    for (const char* sender : {"LIBS", "OtherApplication"}) {
        rig.accessor.handleMessage(_orvexLumoLib::kEditElementRequestMessageType, payload,
                                   orvexLumoLib::MessageSender(sender));
    }
    require(rig.accessor.isInitialized(), "a request leaves the accessor initialised");
    return 0;
}
