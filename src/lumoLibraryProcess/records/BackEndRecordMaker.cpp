/*
 * Takes records from one pool and an element's string set from the other, so that a set still in
 * use holds none of the record pool's memory. Each call builds a new, unshared record.
 */
#include "records/BackEndRecordMaker.h"

namespace _orvexLumoLib {

using OrvexMox::makeShared;

BackEndElementInfo BackEndRecordMaker::element() {
    return BackEndElementInfo(makeShared<BackEndElementInfoImpl>(
        &_records, makeShared<std::set<std::string>>(&_kept), makeShared<CustomDataMap>(&_records)));
}

BackEndRepresentationInfo BackEndRecordMaker::representation() {
    return BackEndRepresentationInfo(
        makeShared<BackEndRepresentationInfoImpl>(&_records, makeShared<CustomDataMap>(&_records)));
}

BackEndGroupInfo BackEndRecordMaker::group() {
    return BackEndGroupInfo(makeShared<BackEndGroupInfoImpl>(&_records));
}

} // namespace _orvexLumoLib
