/*
 * Makes connectMessaging() fail at once in builds without the messaging.
 */
#include "Messenger.h"

namespace lumo::libproc {

std::unique_ptr<Messenger> connectMessaging(Messenger::Handler, std::string& error) {
    error = "this build has no messaging";
    return nullptr;
}

} // namespace lumo::libproc
