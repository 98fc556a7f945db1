/*
 * Carries the host's engine calls over to the engine DLL's C functions, so the window logic never
 * touches that interface itself. Handles pass through untouched, while strings, optional results
 * and callables are turned into the pointers, out-parameters and user-data callback that C can
 * take. The only state kept between calls is the table of frame callbacks, keyed by engine:
 * setNextFrameCallback stores the callable there, and the engine later reaches it through the
 * trampoline.
 */
#include "host/win32/linked_engine_library.h"

#include <string>
#include <vector>

#include "host/win32/engine_api.h"

namespace sigilmark::host {
namespace {

// Plain function pointer the C interface can hold; the user data is the address of the stored
// callable, not the library object.
void RunFrameCallback(void* userData) {
  (*static_cast<std::function<void()>*>(userData))();
}

}  // namespace

void LinkedEngineLibrary::resyncOutputStreams() {
  SigilmarkEngineResyncOutputStreams();
}

unsigned LinkedEngineLibrary::dpiForMonitor(MonitorHandle monitor) {
  return SigilmarkEngineGetDpiForMonitor(static_cast<HMONITOR>(monitor));
}

// The properties only borrow their strings: the pointer array dies when this function returns and
// the texts belong to `settings`, so the engine has to copy what it wants to keep.
SigilmarkEngine* LinkedEngineLibrary::createEngine(const EngineProjectSettings& settings) {
  std::vector<const char*> arguments;
  arguments.reserve(settings.entryPointArguments.size());
  for (const std::string& argument : settings.entryPointArguments) {
    arguments.push_back(argument.c_str());
  }
  SigilmarkEngineProperties properties{};
  properties.assetsPath = settings.assetsPath.c_str();
  properties.icuDataPath = settings.icuDataPath.c_str();
  properties.applicationLibraryPath = settings.applicationLibraryPath.c_str();
  // Null leaves the choice of entry point to the engine.
  properties.entryPoint = settings.entryPoint ? settings.entryPoint->c_str() : nullptr;
  properties.entryPointArgumentCount = static_cast<int>(arguments.size());
  properties.entryPointArguments = arguments.empty() ? nullptr : arguments.data();
  return SigilmarkEngineCreate(&properties);
}

SigilmarkViewController* LinkedEngineLibrary::createViewController(int width, int height,
                                                                   SigilmarkEngine* engine) {
  return SigilmarkViewControllerCreate(width, height, engine);
}

SigilmarkEngine* LinkedEngineLibrary::viewControllerEngine(SigilmarkViewController* controller) {
  return SigilmarkViewControllerGetEngine(controller);
}

SigilmarkView* LinkedEngineLibrary::viewControllerView(SigilmarkViewController* controller) {
  return SigilmarkViewControllerGetView(controller);
}

WindowHandle LinkedEngineLibrary::viewWindow(SigilmarkView* view) {
  return SigilmarkViewGetWindow(view);
}

SigilmarkPluginRegistrar* LinkedEngineLibrary::pluginRegistrar(SigilmarkEngine* engine,
                                                               std::string_view pluginName) {
  // A string_view need not end in a null character, so the C call gets a terminated copy.
  const std::string name(pluginName);
  return SigilmarkEngineGetPluginRegistrar(engine, name.c_str());
}

void LinkedEngineLibrary::setNextFrameCallback(SigilmarkEngine* engine,
                                               std::function<void()> callback) {
  // One slot per engine: a second callback overwrites the first in place, and the address already
  // given to the engine stays valid.
  auto& slot = _frameCallbacks[engine];
  if (!slot) {
    slot = std::make_unique<std::function<void()>>();
  }
  *slot = std::move(callback);
  SigilmarkEngineSetNextFrameCallback(engine, &RunFrameCallback, slot.get());
}

void LinkedEngineLibrary::forceRedraw(SigilmarkViewController* controller) {
  SigilmarkViewControllerForceRedraw(controller);
}

std::optional<MessageResult> LinkedEngineLibrary::handleTopLevelMessage(
    SigilmarkViewController* controller, WindowHandle window, Message message, WordParam wordParam,
    LongParam longParam) {
  // An empty optional means "not handled"; a handled message whose result is 0 still comes back as
  // a value.
  LRESULT result = 0;
  if (!SigilmarkViewControllerHandleTopLevelMessage(controller, static_cast<HWND>(window), message,
                                                    wordParam, longParam, &result)) {
    return std::nullopt;
  }
  return result;
}

void LinkedEngineLibrary::reloadSystemFonts(SigilmarkEngine* engine) {
  SigilmarkEngineReloadSystemFonts(engine);
}

void LinkedEngineLibrary::destroyViewController(SigilmarkViewController* controller) {
  SigilmarkViewControllerDestroy(controller);
}

}  // namespace sigilmark::host
