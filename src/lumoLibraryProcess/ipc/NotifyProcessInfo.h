#pragma once

// How the process-info resolver reports to the manager.

#include "ipc/ProcessInfo.h"

#include <OrvexMox/Error.h>
#include <memory>
#include <orvexLumoLib/ValueOrError.h>

namespace _orvexLumoLib {

/// The forms without the trailing "_" may be called on any thread and post the "_" form to the main
/// queue; the "_" forms run on the main queue, where the resolver calls them directly.
class NotifyProcessInfo {
public:
    virtual void processInfoResolved(orvexLumoLib::ValueOrError<ProcessInfo> result) = 0;
    /// Set; either the new process info or an error with an empty one.
    virtual void onProcessInfoResolved_(orvexLumoLib::ValueOrError<ProcessInfo> result) = 0;
    virtual void resolverInitialized(std::shared_ptr<OrvexMox::Error> error) = 0;
    /// An empty error on success.
    virtual void onResolverInitialized_(std::shared_ptr<OrvexMox::Error> error) = 0;
    virtual ~NotifyProcessInfo();
};

} // namespace _orvexLumoLib
