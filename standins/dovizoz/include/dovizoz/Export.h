/*
 * Marks the library's public symbols as exported, or imported on Windows clients.
 */
#pragma once

#if defined(_WIN32)
#if defined(DOVIZOZ_BUILDING)
#define DOVIZOZ_API __declspec(dllexport)
#else
#define DOVIZOZ_API __declspec(dllimport)
#endif
#else
#define DOVIZOZ_API __attribute__((visibility("default")))
#endif
