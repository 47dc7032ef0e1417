#pragma once

// The manager's back end as a closed state machine: a variant of seven states, dispatched one event at
// a time on the main queue. It decides what a request meets in each situation (a fixed error, a wait
// for the connection, or the request layer), when the process-info resolver is made, asked and
// stopped, when a session is adopted and ended, and when the notifications run.
//
// A transition puts the new state in place before the old state's exit actions run, and those may
// dispatch again: requests that waited for a connection are sent, or failed, from there. So a dispatch
// holds no reference into the variant across a transition, and calls that may answer at once (the
// resolver's) are made only after the transition.
//
// The machine is a template over its host, the manager, which offers on the main queue:
//   bool isShut() const
//   void startProcessInfoResolver(), requestProcessInfo(), releaseProcessInfoResolver()
//   void adoptSession(const BackEndSessionInfo&), endSession()
//   void startNotifications(), stopNotifications()
//   void requestProcessLaunch(const std::shared_ptr<OrvexMox::Error>&)    (any thread)
//   std::shared_ptr<SharedData> sharedDataPointer()
//   std::weak_ptr<Host> weak_from_this()
//   void reissue(Event&&) for the request events and the usage report: the event dispatched anew

#include "http/CompletionHandlerRegistry.h"
#include "http/HTTPRequestRegistry.h"
#include "manager/BackEndEvents.h"
#include "manager/BackEndRequests.h"
#include "manager/SharedData.h"

#include "json/RapidJsonOrError.h"
#include <OrvexMox/Error.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/ValueOrError.h>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace _orvexLumoLib::processBackend {

using ErrorPointer = std::shared_ptr<OrvexMox::Error>;
// A request that waits for the connection: called once, with an empty error when the connection is
// there (the request is then dispatched again) or with the error that ended the attempt.
using PendingOperation = std::function<void(const ErrorPointer&)>;

// A movable hold on something the machine must let go of when it leaves the states that need it:
// engaged, it runs its exit action once, when it is destroyed or acts, and not at all once the shared
// data is shut. Moving it moves the hold.
template <class Host, void (*Exit)(Host&)>
class ExitGuard {
public:
    ExitGuard() = default;
    explicit ExitGuard(Host* owner)
        : manager(owner)
        , engaged(owner != nullptr) {}
    ExitGuard(ExitGuard&& other) noexcept
        : manager(other.manager)
        , engaged(std::exchange(other.engaged, false)) {}
    ExitGuard& operator=(ExitGuard&& other) noexcept {
        if (this != &other) {
            act();
            manager = other.manager;
            engaged = std::exchange(other.engaged, false);
        }
        return *this;
    }
    ~ExitGuard() { act(); }

    bool isEngaged() const { return engaged; }
    void act() noexcept {
        if (std::exchange(engaged, false) && !manager->isShut()) {
            try {
                Exit(*manager);
            } catch (...) {
            }
        }
    }

private:
    Host* manager = nullptr;
    bool engaged = false;
};

template <class Host>
void releaseResolver(Host& manager) {
    manager.releaseProcessInfoResolver();
}

template <class Host>
void endConnection(Host& manager) {
    manager.stopNotifications();
    manager.endSession();
}

// The machine owns the resolver from the initialisation until it leaves the states 2 to 5.
template <class Host>
using ResolverGuard = ExitGuard<Host, &releaseResolver<Host>>;
// The connected state's own: leaving it stops the notifications and ends the session.
template <class Host>
using ConnectionGuard = ExitGuard<Host, &endConnection<Host>>;

namespace states {

// Only the variant's default; the manager's constructor leaves it at once.
struct Unset {};

template <class Host>
struct NotInitialized {
    ErrorPointer error; // 14
    uint8_t stateNumber = 1;
    Host* manager = nullptr;
};

template <class Host>
struct Initializing {
    ErrorPointer error; // 81
    ManagerOmtq::BoolCompletion completion;
    Host* manager = nullptr;
    ResolverGuard<Host> resolverGuard;
};

template <class Host>
struct InitializedButNotConnected {
    Host* manager = nullptr;
    ResolverGuard<Host> resolverGuard;
};

template <class Host>
struct Connecting {
    Host* manager = nullptr;
    // In arrival order.
    std::vector<PendingOperation> pending;
    // Empty while connecting and after a success; what every waiting request receives otherwise.
    ErrorPointer error;
    ResolverGuard<Host> resolverGuard;
};

template <class Host>
struct Connected {
    Host* manager = nullptr;
    HTTPRequestRegistry::RegistryId requests{};
    CompletionHandlerRegistry::RegistryId completions{};
    ResolverGuard<Host> resolverGuard;
    ConnectionGuard<Host> connectionGuard;
};

template <class Host>
struct ShutDown {
    ErrorPointer error; // 16
    uint8_t stateNumber = 6;
    Host* manager = nullptr;
};

} // namespace states

template <class Host>
using BackEndState = std::variant<states::Unset, states::NotInitialized<Host>, states::Initializing<Host>,
                                  states::InitializedButNotConnected<Host>, states::Connecting<Host>,
                                  states::Connected<Host>, states::ShutDown<Host>>;

// The indices of the states in the variant.
enum class eBackEndState : std::size_t {
    kUnset = 0,
    kNotInitialized = 1,
    kInitializing = 2,
    kInitializedButNotConnected = 3,
    kConnecting = 4,
    kConnected = 5,
    kShutDown = 6,
};

template <class Host>
eBackEndState stateOf(const BackEndState<Host>& machine) {
    return static_cast<eBackEndState>(machine.index());
}

template <class Host>
BackEndState<Host> notInitializedState(Host* manager) {
    return states::NotInitialized<Host>{predefinedError(kErrorManagerNotInitialized), 1, manager};
}

namespace detail {

template <class State, template <class> class Template>
struct IsStateOf : std::false_type {};
template <class Host, template <class> class Template>
struct IsStateOf<Template<Host>, Template> : std::true_type {};
template <class State, template <class> class... Templates>
inline constexpr bool isAnyOf = (IsStateOf<State, Templates>::value || ...);

template <class State>
inline constexpr bool holdsStateError =
    isAnyOf<State, states::NotInitialized, states::Initializing, states::ShutDown>;

template <class Event>
inline constexpr bool isRequestWithCompletion =
    std::is_same_v<Event, events::AddLibrary> || std::is_same_v<Event, events::FetchLibraries> ||
    std::is_same_v<Event, events::FetchLibrary> || std::is_same_v<Event, events::FollowLibrary> ||
    std::is_same_v<Event, events::RemoveLibrary>;

template <class Event>
inline constexpr bool isNotificationFetch =
    std::is_same_v<Event, events::FetchLibrariesChanges> || std::is_same_v<Event, events::FetchSyncChanges>;

template <class Event>
inline constexpr bool hasCompletion = requires(Event event) {
    event.completion;
};

template <class Function>
struct CompletionArgument;
template <class Argument>
struct CompletionArgument<std::function<void(Argument)>> {
    using type = std::remove_cvref_t<Argument>;
};

// What a completion receives in place of a result: the error.
template <class Result>
Result failedResult(const ErrorPointer& error) {
    if constexpr (std::is_same_v<Result, RapidJsonOrError>) {
        return RapidJsonOrError(RapidJsonOrErrorImpl::fromError(error));
    } else {
        return Result(error);
    }
}

// Answers the event's completion, if it still holds one, with the error; it is empty afterwards.
template <class Event>
void failEvent(Event& event, const ErrorPointer& error) {
    if constexpr (hasCompletion<Event>) {
        if (auto completion = std::exchange(event.completion, {})) {
            using Result = typename CompletionArgument<decltype(event.completion)>::type;
            completion(failedResult<Result>(error));
        }
    }
}

} // namespace detail

// What a handler decided: an error handed back to the caller, and possibly the next state, with a
// call of the host's to make once the next state is in place and the old one has left.
template <class Host>
struct Outcome {
    ErrorPointer error;
    std::optional<BackEndState<Host>> next;
    Host* manager = nullptr;
    void (Host::*then)() = nullptr;
};

template <class Host>
Outcome<Host> stay(ErrorPointer error = nullptr) {
    return Outcome<Host>{std::move(error), std::nullopt, nullptr, nullptr};
}

template <class Host, class State>
Outcome<Host> transitionTo(State next, Host* manager, void (Host::*then)() = nullptr) {
    return Outcome<Host>{nullptr, BackEndState<Host>(std::move(next)), manager, then};
}

// Answers the event's completion with the error and hands the error back.
template <class Host, class Event>
Outcome<Host> fail(Event& event, const ErrorPointer& error) {
    detail::failEvent(event, error);
    return stay<Host>(error);
}

// ---- Exit actions of the states left ------------------------------------------------------------

template <class State>
void leave(State& state) {
    if constexpr (detail::isAnyOf<State, states::Connecting>) {
        std::vector<PendingOperation> pending = std::move(state.pending);
        for (PendingOperation& operation : pending) {
            operation(state.error);
        }
        state.resolverGuard.act();
    } else if constexpr (detail::isAnyOf<State, states::Connected>) {
        state.connectionGuard.act();
        state.resolverGuard.act();
    } else if constexpr (detail::isAnyOf<State, states::Initializing, states::InitializedButNotConnected>) {
        state.resolverGuard.act();
    }
}

// ---- Pending operations ---------------------------------------------------------------------------

template <class Host, class Event>
PendingOperation pendingOperation(Host* manager, Event& event) {
    if constexpr (detail::isRequestWithCompletion<Event>) {
        return [manager, held = std::move(event)](const ErrorPointer& error) mutable {
            if (error) {
                detail::failEvent(held, error);
            } else {
                manager->reissue(std::move(held));
            }
        };
    } else if constexpr (std::is_same_v<Event, events::ReportElementUsage>) {
        return [manager, held = std::move(event)](const ErrorPointer& error) mutable {
            if (!error) {
                manager->reissue(std::move(held));
            }
        };
    } else {
        return [](const ErrorPointer&) {};
    }
}

// ---- Handlers, one per row of events ----------------------------------------------------------------

template <class Host>
BackEndChannel channelOf(const states::Connected<Host>& state) {
    std::shared_ptr<SharedData> sharedData = state.manager->sharedDataPointer();
    const SharedData::ServiceSession session = sharedData->serviceSession();
    return BackEndChannel{state.completions, state.requests, session.isValid() ? session.value() : nullptr,
                          std::move(sharedData)};
}

// Queue the event and ask for the connection.
template <class Host, class Event>
Outcome<Host> queueAndConnect(states::InitializedButNotConnected<Host>& state, Event& event) {
    states::Connecting<Host> next{state.manager, {}, nullptr, std::move(state.resolverGuard)};
    next.pending.push_back(pendingOperation(state.manager, event));
    return transitionTo(std::move(next), state.manager, &Host::requestProcessInfo);
}

// The request events with a completion, the usage report and the accessor's call.
template <class Host, class State, class Event>
Outcome<Host> onRequest(State& state, Event& event) {
    constexpr bool isUsageReport = std::is_same_v<Event, events::ReportElementUsage>;
    constexpr bool isAccessorCall = std::is_same_v<Event, events::AccessorAPIFnCall>;
    if constexpr (std::is_same_v<State, states::Unset>) {
        if constexpr (isUsageReport || isAccessorCall) {
            return stay<Host>();
        } else {
            return fail<Host>(event, predefinedError(kErrorLogicalError));
        }
    } else if constexpr (detail::holdsStateError<State>) {
        return fail<Host>(event, state.error);
    } else if constexpr (detail::isAnyOf<State, states::InitializedButNotConnected>) {
        return queueAndConnect(state, event);
    } else if constexpr (detail::isAnyOf<State, states::Connecting>) {
        if constexpr (!isAccessorCall) {
            state.pending.push_back(pendingOperation(state.manager, event));
        }
        return stay<Host>();
    } else {
        if constexpr (!isAccessorCall) {
            processBackend::states::detail::handle(event, channelOf(state));
        }
        return stay<Host>();
    }
}

// The notification fetches never start a connection.
template <class Host, class State, class Event>
Outcome<Host> onNotificationFetch(State& state, Event& event) {
    if constexpr (detail::holdsStateError<State>) {
        return fail<Host>(event, state.error);
    } else if constexpr (detail::isAnyOf<State, states::Connected>) {
        // Registered twice: the shut-down fails the caller's completion directly, and a failed fetch
        // first asks for the library process to be launched again.
        std::shared_ptr<Host> manager = state.manager->weak_from_this().lock();
        CompletionHandlerRegistry::Entry* registry = CompletionHandlerRegistry::find(state.completions);
        if (!registry) {
            return fail<Host>(event, predefinedError(kErrorLogicalError));
        }
        const CompletionHandlerRegistry::HandlerId handler = registry->addHandler(
            CompletionHandlerRegistry::JsonCompletion(std::exchange(event.completion, {})));
        event.completion = [manager, completions = state.completions, handler](RapidJsonOrError response) {
            if (!response.isValid() && manager) {
                manager->requestProcessLaunch(response.error());
            }
            if (CompletionHandlerRegistry::Entry* entry = CompletionHandlerRegistry::find(completions)) {
                entry->callHandler(handler, response);
            }
        };
        processBackend::states::detail::handle(event, channelOf(state));
        return stay<Host>();
    } else {
        return fail<Host>(event, predefinedError(kErrorLogicalError));
    }
}

template <class Host, class State>
Outcome<Host> onInitialize(State& state, events::Initialize& event) {
    if constexpr (detail::isAnyOf<State, states::NotInitialized, states::ShutDown>) {
        states::Initializing<Host> next{predefinedError(kErrorObjectAlreadyInitialized),
                                        std::exchange(event.completion, {}), state.manager,
                                        ResolverGuard<Host>(state.manager)};
        return transitionTo(std::move(next), state.manager, &Host::startProcessInfoResolver);
    } else if constexpr (detail::isAnyOf<State, states::Initializing>) {
        return fail<Host>(event, state.error);
    } else if constexpr (std::is_same_v<State, states::Unset>) {
        return fail<Host>(event, predefinedError(kErrorLogicalError));
    } else {
        return fail<Host>(event, predefinedError(kErrorManagerAlreadyInitialized));
    }
}

template <class Host, class State>
Outcome<Host> onResolverInitialized(State& state, events::ResolverInitialized& event) {
    if constexpr (detail::isAnyOf<State, states::Initializing>) {
        const orvexLumoLib::ValueOrError<bool> result = event.error
                                                            ? orvexLumoLib::ValueOrError<bool>(event.error)
                                                            : orvexLumoLib::ValueOrError<bool>(true);
        Outcome<Host> outcome =
            event.error
                ? transitionTo(notInitializedState(state.manager), state.manager)
                : transitionTo(
                      states::InitializedButNotConnected<Host>{state.manager, std::move(state.resolverGuard)},
                      state.manager);
        if (auto completion = std::exchange(state.completion, {})) {
            completion(result);
        }
        return outcome;
    } else if constexpr (detail::isAnyOf<State, states::NotInitialized, states::ShutDown>) {
        return stay<Host>(state.error);
    } else {
        return stay<Host>();
    }
}

template <class Host, class State>
Outcome<Host> onProcessInfoResolved(State& state, events::ProcessInfoResolved& event) {
    if constexpr (detail::isAnyOf<State, states::Connecting>) {
        if (!event.result.isValid()) {
            state.error = event.result.error();
            return transitionTo(
                states::InitializedButNotConnected<Host>{state.manager, std::move(state.resolverGuard)},
                state.manager);
        }
        state.error = nullptr;
        const HTTPRequestRegistry::RegistryId requests{HTTPRequestRegistry::create()};
        const CompletionHandlerRegistry::RegistryId completions{CompletionHandlerRegistry::create()};
        state.manager->adoptSession(event.result.value());
        return transitionTo(states::Connected<Host>{state.manager, requests, completions,
                                                    std::move(state.resolverGuard),
                                                    ConnectionGuard<Host>(state.manager)},
                            state.manager, &Host::startNotifications);
    } else if constexpr (detail::isAnyOf<State, states::Connected>) {
        if (event.result.isValid()) {
            state.manager->adoptSession(event.result.value());
        }
        return stay<Host>();
    } else if constexpr (detail::holdsStateError<State>) {
        return stay<Host>(state.error);
    } else {
        return stay<Host>();
    }
}

template <class Host, class State>
Outcome<Host> onShutdown(State& state, events::Shutdown&) {
    const ErrorPointer shut = predefinedError(kErrorManagerShut);
    if constexpr (std::is_same_v<State, states::Unset>) {
        return stay<Host>();
    } else if constexpr (detail::isAnyOf<State, states::NotInitialized, states::ShutDown>) {
        return stay<Host>(state.error);
    } else {
        if constexpr (detail::isAnyOf<State, states::Initializing>) {
            if (auto completion = std::exchange(state.completion, {})) {
                completion(orvexLumoLib::ValueOrError<bool>(shut));
            }
        } else if constexpr (detail::isAnyOf<State, states::Connecting>) {
            state.error = shut;
        } else if constexpr (detail::isAnyOf<State, states::Connected>) {
            if (CompletionHandlerRegistry::Entry* registry =
                    CompletionHandlerRegistry::find(state.completions)) {
                registry->failAllHandlers(shut);
            }
            if (HTTPRequestRegistry::Entry* running = HTTPRequestRegistry::find(state.requests)) {
                running->cancelAll();
            }
            processBackend::states::detail::wakeRetryWaits(*state.manager->sharedDataPointer());
        }
        return transitionTo(states::ShutDown<Host>{shut, 6, state.manager}, state.manager);
    }
}

template <class Host, class State, class Event>
Outcome<Host> onEvent(State& state, Event& event) {
    if constexpr (std::is_same_v<Event, events::Initialize>) {
        return onInitialize<Host>(state, event);
    } else if constexpr (std::is_same_v<Event, events::Shutdown>) {
        return onShutdown<Host>(state, event);
    } else if constexpr (std::is_same_v<Event, events::ResolverInitialized>) {
        return onResolverInitialized<Host>(state, event);
    } else if constexpr (std::is_same_v<Event, events::ProcessInfoResolved>) {
        return onProcessInfoResolved<Host>(state, event);
    } else if constexpr (detail::isNotificationFetch<Event>) {
        return onNotificationFetch<Host>(state, event);
    } else {
        return onRequest<Host>(state, event);
    }
}

// Runs the current state's handler for the event and applies its transition; hands back the error the
// handler returned, or an empty one. Main queue; re-entrant.
template <class Host, class Event>
ErrorPointer dispatch(BackEndState<Host>& machine, Event& event) {
    Outcome<Host> outcome = std::visit([&](auto& state) { return onEvent<Host>(state, event); }, machine);
    // Every path answers or keeps the completion; this only catches a path that forgot.
    detail::failEvent(event, predefinedError(kErrorLogicalError));
    if (outcome.next) {
        BackEndState<Host> left = std::exchange(machine, std::move(*outcome.next));
        outcome.next.reset();
        const std::size_t entered = machine.index();
        std::visit([](auto& state) { leave(state); }, left);
        if (outcome.then && machine.index() == entered) {
            (outcome.manager->*outcome.then)();
        }
    }
    return outcome.error;
}

} // namespace _orvexLumoLib::processBackend
