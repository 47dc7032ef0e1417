#pragma once

// Symbol visibility of the two messaging libraries. Each library defines its own *_BUILDING macro while
// it is compiled; everyone else imports.
#if defined(_WIN32)
#if defined(CORVID_MESSAGE_BUILDING)
#define CORVID_MESSAGE_API __declspec(dllexport)
#else
#define CORVID_MESSAGE_API __declspec(dllimport)
#endif
#if defined(CORVID_CONTROL_BUILDING)
#define CORVID_CONTROL_API __declspec(dllexport)
#else
#define CORVID_CONTROL_API __declspec(dllimport)
#endif
#else
#define CORVID_MESSAGE_API __attribute__((visibility("default")))
#define CORVID_CONTROL_API __attribute__((visibility("default")))
#endif
