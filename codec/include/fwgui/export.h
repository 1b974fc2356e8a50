/* Marks the public functions of fwgui's libraries: FWGUI_API the codec's,
 * FWGUI_IMAGE_API the image operations', FWGUI_C_API the C interface's.
 * One header for the static and the shared libraries, and nothing for their
 * users to define.
 *
 * A shared library exports its marked functions alone: its objects are
 * compiled with FWGUI_BUILDING_<LIBRARY>_SHARED, which makes the mark
 * "visible" (dllexport on Windows), and every other symbol hidden. A static
 * library's objects leave them hidden too: a program links them all the
 * same, and a user's own shared library exports its functions, not fwgui's.
 * A user's declarations carry no mark: on Windows a call to a DLL's
 * function goes through its import library's stub (fwgui exports functions
 * alone, no data). */
#ifndef FWGUI_EXPORT_H
#define FWGUI_EXPORT_H

#if defined(_WIN32)
#define FWGUI_EXPORTED __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define FWGUI_EXPORTED __attribute__((visibility("default")))
#else
#define FWGUI_EXPORTED
#endif

#if defined(FWGUI_BUILDING_CODEC_SHARED)
#define FWGUI_API FWGUI_EXPORTED
#else
#define FWGUI_API
#endif

#if defined(FWGUI_BUILDING_IMAGE_SHARED)
#define FWGUI_IMAGE_API FWGUI_EXPORTED
#else
#define FWGUI_IMAGE_API
#endif

#if defined(FWGUI_BUILDING_CAPI_SHARED)
#define FWGUI_C_API FWGUI_EXPORTED
#else
#define FWGUI_C_API
#endif

#endif
