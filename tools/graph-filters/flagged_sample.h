// A media sample that carries type-specific flags over another one, for allocators whose own
// samples refuse IMediaSample2::SetProperties (Wine's).
#pragma once
#include <strmif.h>
#include <windows.h>

// Gives a sample whose GetProperties reports these flags and which otherwise is `inner` (kept
// until the last release); or `inner` itself, with the flags set, where it takes them. Null when
// out of memory. The reference is the caller's.
IMediaSample* sample_with_type_flags(IMediaSample* inner, DWORD type_specific_flags);
