/* The UI engine library's C interface: the seam between the runner and the
 * engine that draws the application.
 *
 * The runner links against an import library for these functions and relies
 * on nothing else from the engine. Any engine library that exports them with
 * this behaviour drops in: the stand-in under standin/ used by the tests, or
 * one that embeds the Qt UI's top-level window as the view's child window
 * (see docs/windows.md).
 *
 * Threading: every function is called on the thread that runs the window
 * message loop, which is also the engine's UI thread.
 * Strings: paths are UTF-16 and relative to the folder of the executable;
 * entry-point arguments and plug-in names are UTF-8. */
#ifndef SIGILMARK_HOST_WIN32_ENGINE_API_H_
#define SIGILMARK_HOST_WIN32_ENGINE_API_H_

#include <stdbool.h>
#include <windows.h>

#ifdef SIGILMARK_ENGINE_IMPLEMENTATION
#define SIGILMARK_ENGINE_API __declspec(dllexport)
#else
#define SIGILMARK_ENGINE_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SigilmarkEngine SigilmarkEngine;
typedef struct SigilmarkViewController SigilmarkViewController;
typedef struct SigilmarkView SigilmarkView;
typedef struct SigilmarkPluginRegistrar SigilmarkPluginRegistrar;

typedef struct SigilmarkEngineProperties {
  /* The folder of the application's assets. */
  const wchar_t* assetsPath;
  /* ICU's Unicode data file. */
  const wchar_t* icuDataPath;
  /* The compiled application. */
  const wchar_t* applicationLibraryPath;
  /* The application's entry function; NULL runs its default entry. */
  const char* entryPoint;
  /* What the entry receives, in order; may be NULL when the count is 0. */
  int entryPointArgumentCount;
  const char** entryPointArguments;
} SigilmarkEngineProperties;

typedef void (*SigilmarkNextFrameCallback)(void* userData);

/* 1. Points the engine's standard streams at the process's console after
 *    the runner opened one. */
SIGILMARK_ENGINE_API void SigilmarkEngineResyncOutputStreams(void);

/* 2. The effective DPI of `monitor` (96 at 100 %). */
SIGILMARK_ENGINE_API UINT SigilmarkEngineGetDpiForMonitor(HMONITOR monitor);

/* 3. A new engine for the application, not yet running; NULL on failure.
 *    The properties are copied. */
SIGILMARK_ENGINE_API SigilmarkEngine* SigilmarkEngineCreate(
    const SigilmarkEngineProperties* properties);

/* 4. A view of `width` x `height` physical pixels that runs `engine`. The
 *    controller owns the engine from this call on, also when it fails: on
 *    failure the engine is destroyed and NULL is returned. */
SIGILMARK_ENGINE_API SigilmarkViewController* SigilmarkViewControllerCreate(
    int width, int height, SigilmarkEngine* engine);

/* 5. The running engine and the view of a controller, and the view's child
 *    window (created with no visible parent; the runner re-parents it). */
SIGILMARK_ENGINE_API SigilmarkEngine* SigilmarkViewControllerGetEngine(
    SigilmarkViewController* controller);
SIGILMARK_ENGINE_API SigilmarkView* SigilmarkViewControllerGetView(
    SigilmarkViewController* controller);
SIGILMARK_ENGINE_API HWND SigilmarkViewGetWindow(SigilmarkView* view);

/* 6. The registrar that plug-in `pluginName` registers its channels with.
 *    Owned by the engine. */
SIGILMARK_ENGINE_API SigilmarkPluginRegistrar* SigilmarkEngineGetPluginRegistrar(
    SigilmarkEngine* engine, const char* pluginName);

/* 7. Calls `callback` once, on the UI thread, after the next frame has been
 *    drawn. A later call replaces a callback that has not run yet. */
SIGILMARK_ENGINE_API void SigilmarkEngineSetNextFrameCallback(SigilmarkEngine* engine,
                                                              SigilmarkNextFrameCallback callback,
                                                              void* userData);

/* 8. Schedules a frame even when nothing changed. */
SIGILMARK_ENGINE_API void SigilmarkViewControllerForceRedraw(SigilmarkViewController* controller);

/* 9. Offers a message of the top-level window to the engine. Returns true
 *    and sets `*result` when the engine handled it. */
SIGILMARK_ENGINE_API bool SigilmarkViewControllerHandleTopLevelMessage(
    SigilmarkViewController* controller, HWND window, UINT message, WPARAM wordParam,
    LPARAM longParam, LRESULT* result);

/* 10. Reloads the system's font list (after fonts were installed or removed). */
SIGILMARK_ENGINE_API void SigilmarkEngineReloadSystemFonts(SigilmarkEngine* engine);

/* 11. Destroys the view and its window and shuts the engine down. */
SIGILMARK_ENGINE_API void SigilmarkViewControllerDestroy(SigilmarkViewController* controller);

#ifdef __cplusplus
}
#endif

#endif /* SIGILMARK_HOST_WIN32_ENGINE_API_H_ */
