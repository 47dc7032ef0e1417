// Fuzz target for the library service's change messages to the accessor: any payload, as a local and
// a remote change and as a deleted library's id, leaves the accessor answering its queries, and the
// tables hold only elements with a file this application opens.

#include "AccessorFuzzRig.h"
#include "FuzzCheck.h"
#include "ipc/LibraryProcessMessages.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static accessor_fuzz::AccessorFuzzRig rig;
    const std::string payload(reinterpret_cast<const char*>(data), size);
    const bool local = (size & 1) != 0;
    rig.accessor.handleMessage(local ? _orvexLumoLib::kLibraryChangedLocalMessageType
                                     : _orvexLumoLib::kLibraryChangedRemoteMessageType,
                               payload, orvexLumoLib::MessageSender("LIBS"));
    for (const char* reference :
         {"cloud-asset://d.test/p/lib-a;node=e-1", "cloud-asset://d.test/p/lib-a;node=e-2"}) {
        require(!rig.accessor.hasElement(reference) || !rig.accessor.elementPath(reference).empty(),
                "every element kept has a file this application opens");
        bool found = false;
        rig.accessor.elementName(reference, found);
        require(found == rig.accessor.hasElement(reference), "a kept element has a name");
        rig.accessor.elementType(reference);
    }
    if (size % 7 == 0) {
        rig.accessor.handleMessage(_orvexLumoLib::kLibraryDeletedMessageType, payload,
                                   orvexLumoLib::MessageSender("LIBS"));
    }
    if (size % 13 == 0) {
        // Back to the file's tables now and then, so that changes meet known elements again.
        rig.accessor.handleLibrariesLoaded();
    }
    return 0;
}
