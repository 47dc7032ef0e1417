#pragma once

// How the host layer's functions and constants cross the boundary of lumolibmanager: exported from the
// DLL (or shared object) that defines them, imported by the host that uses them.

#if defined(_WIN32)
#if defined(LUMOLIBMANAGER_BUILDING)
#define LUMOLIBMANAGER_API __declspec(dllexport)
#else
#define LUMOLIBMANAGER_API __declspec(dllimport)
#endif
#else
#define LUMOLIBMANAGER_API __attribute__((visibility("default")))
#endif
