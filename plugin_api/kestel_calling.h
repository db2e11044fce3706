// How hosts, picture plug-ins and archive modules call each other: exports are stdcall and
// host services cdecl on 32-bit Windows (as modules built elsewhere expect), the platform's
// default everywhere else; exports keep their plain C names.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define KESTEL_API __stdcall
#define KESTEL_HOSTCALL __cdecl
#else
#define KESTEL_API
#define KESTEL_HOSTCALL
#endif

#if defined(_WIN32)
#define KESTEL_EXPORT extern "C" __declspec(dllexport)
#else
#define KESTEL_EXPORT extern "C" __attribute__((visibility("default")))
#endif
