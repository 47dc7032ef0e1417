/*
 * Joins the two halves of a representation into one object: the shared data goes to the public
 * half, and the id, type, source and sizes go to the main-queue half. The object must be owned by
 * a shared pointer, because its links to itself come from that owner.
 */
#include "representation/RepresentationImpl.h"

namespace _orvexLumoLib {

RepresentationImpl::RepresentationImpl(std::shared_ptr<SharedData> sharedData, std::string id,
                                       std::string type, std::string path, std::string url, bool isFileBased,
                                       bool isExternalLink, bool isFullSize, uint64_t width, uint64_t height,
                                       orvexLumoLib::eRepresentationRelationship relationship,
                                       bool madeLocally)
    : RepresentationInternal(std::move(sharedData))
    , RepresentationOmtq(std::move(id), std::move(type), std::move(path), std::move(url), isFileBased,
                         isExternalLink, isFullSize, width, height, relationship, madeLocally) {}

// Only the id and type are known here; the record's remaining values must be put into the
// main-queue half afterwards.
RepresentationImpl::RepresentationImpl(std::shared_ptr<SharedData> sharedData, std::string id,
                                       std::string type)
    : RepresentationInternal(std::move(sharedData))
    , RepresentationOmtq(std::move(id), std::move(type)) {}

RepresentationImpl::~RepresentationImpl() = default;

// Gives null when no shared pointer owns the object, which includes the time its constructor is
// still running.
std::shared_ptr<RepresentationInternal> RepresentationImpl::representationInternal() {
    return sharedInternal();
}

std::shared_ptr<const RepresentationInternal> RepresentationImpl::representationInternal() const {
    return sharedInternal();
}

} // namespace _orvexLumoLib
