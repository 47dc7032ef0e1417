#include "records/BackEndRecordMaker.h"

namespace _orvexLumoLib {

using OrvexMox::makeShared;

BackEndElementInfo BackEndRecordMaker::element() {
    return BackEndElementInfo(makeShared<BackEndElementInfoImpl>(
        &_records, makeShared<std::set<std::string>>(&_kept), makeShared<CustomDataMap>(&_kept)));
}

BackEndRepresentationInfo BackEndRecordMaker::representation() {
    return BackEndRepresentationInfo(
        makeShared<BackEndRepresentationInfoImpl>(&_records, makeShared<CustomDataMap>(&_kept)));
}

BackEndGroupInfo BackEndRecordMaker::group() {
    return BackEndGroupInfo(makeShared<BackEndGroupInfoImpl>(&_records));
}

} // namespace _orvexLumoLib
