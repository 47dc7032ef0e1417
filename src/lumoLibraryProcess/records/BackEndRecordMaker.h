#pragma once

#include "records/BackEndElementInfo.h"
#include "records/BackEndGroupInfo.h"
#include "records/BackEndRepresentationInfo.h"

#include <OrvexMox/JSONTreeBuilder.h>
#include <OrvexMox/NodePool.h>

namespace _orvexLumoLib {

// Makes the records of one answer of the library service as a reader fills them. A large answer's
// records come from one pool, which goes back to the heap with the last of them; what the objects
// made from the records keep (tag sets and custom-data values) comes from another, so that a record
// let go never keeps memory for what outlives it. A custom-data map goes with its record: the objects
// copy its entries, or take them out of a record nothing else holds.
//
// Thread safety: one reader on one thread uses a maker; the records it makes may go anywhere.
class BackEndRecordMaker {
public:
    BackEndRecordMaker() = default;
    BackEndRecordMaker(const BackEndRecordMaker&) = delete;
    BackEndRecordMaker& operator=(const BackEndRecordMaker&) = delete;

    // Fresh records, as their default constructors make them.
    BackEndElementInfo element();
    BackEndRepresentationInfo representation();
    // With an empty id.
    BackEndGroupInfo group();

    // Makes the nodes of custom data.
    OrvexMox::JSONTreeBuilder& nodes() { return _nodes; }

private:
    OrvexMox::NodePool _records;
    OrvexMox::NodePool _kept;
    OrvexMox::JSONTreeBuilder _nodes{&_kept};
};

} // namespace _orvexLumoLib
