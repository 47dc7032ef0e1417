// Fuzz target for the library lookup file that the library process writes: any file content is read
// (or refused) without harm, and what the tables then hold is consistent.

#include "AccessorFuzzRig.h"
#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static accessor_fuzz::AccessorFuzzRig rig;
    rig.writeLookupFile(std::string(reinterpret_cast<const char*>(data), size));
    rig.accessor.handleLibrariesLoaded();
    for (const char* reference :
         {"cloud-asset://d.test/p/lib-a;node=e-1", "cloud-asset://d.test/p/lib-a;node=e-2"}) {
        require(!rig.accessor.hasElement(reference) || !rig.accessor.elementPath(reference).empty(),
                "every element kept has a file this application opens");
        bool found = false;
        rig.accessor.libraryName(reference, found);
        require(found || !rig.accessor.hasElement(reference), "a kept element's library is known");
    }
    return 0;
}
