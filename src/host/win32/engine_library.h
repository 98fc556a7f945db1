// The runner's view of the UI engine library and the native plug-ins.
//
// EngineLibrary lists, by role, every operation the runner needs from the
// engine and nothing more; the Windows build forwards each one to the C
// functions of engine_api.h, and unit tests substitute a fake. The opaque
// handle types are the C interface's own, so no conversion happens at the
// seam. NativePlugin pairs a plug-in's fixed registrar name with the
// registration function its library exports.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/win32/host_types.h"

// Opaque handles handed out by the engine library (declared in engine_api.h).
struct SigilmarkEngine;
struct SigilmarkViewController;
struct SigilmarkView;
struct SigilmarkPluginRegistrar;

namespace sigilmark::host {

// The engine's project settings as the runner fills them. Paths are relative;
// the engine resolves them against the folder that holds the executable.
struct EngineProjectSettings {
  std::wstring assetsPath;
  std::wstring icuDataPath;
  std::wstring applicationLibraryPath;
  // None runs the application's default entry.
  std::optional<std::string> entryPoint;
  // UTF-8 texts, in command-line order, without the program path.
  std::vector<std::string> entryPointArguments;

  // The settings for the delivered layout: `dataFolder` holds the assets
  // folder, "icudtl.dat" and "app.so".
  static EngineProjectSettings ForDataFolder(std::wstring_view dataFolder) {
    const std::wstring folder(dataFolder);
    EngineProjectSettings settings;
    settings.assetsPath = folder + L"\\" + std::wstring(kAssetsFolderName);
    settings.icuDataPath = folder + L"\\icudtl.dat";
    settings.applicationLibraryPath = folder + L"\\app.so";
    return settings;
  }

  static constexpr std::wstring_view kAssetsFolderName = L"app_assets";
};

class EngineLibrary {
 public:
  virtual ~EngineLibrary() = default;

  // Points the engine's own output streams at a console that was just opened.
  virtual void resyncOutputStreams() = 0;
  virtual unsigned dpiForMonitor(MonitorHandle monitor) = 0;
  // None when the engine could not be created.
  virtual SigilmarkEngine* createEngine(const EngineProjectSettings& settings) = 0;
  // Takes over `engine` whether or not it succeeds; none when the view could
  // not be created. Width and height are physical pixels.
  virtual SigilmarkViewController* createViewController(int width, int height,
                                                        SigilmarkEngine* engine) = 0;
  virtual SigilmarkEngine* viewControllerEngine(SigilmarkViewController* controller) = 0;
  virtual SigilmarkView* viewControllerView(SigilmarkViewController* controller) = 0;
  virtual WindowHandle viewWindow(SigilmarkView* view) = 0;
  virtual SigilmarkPluginRegistrar* pluginRegistrar(SigilmarkEngine* engine,
                                                    std::string_view pluginName) = 0;
  // `callback` runs once, on the UI thread, after the next frame was drawn.
  virtual void setNextFrameCallback(SigilmarkEngine* engine, std::function<void()> callback) = 0;
  virtual void forceRedraw(SigilmarkViewController* controller) = 0;
  // The engine's result when it handled the message, none when it did not.
  virtual std::optional<MessageResult> handleTopLevelMessage(SigilmarkViewController* controller,
                                                             WindowHandle window, Message message,
                                                             WordParam wordParam,
                                                             LongParam longParam) = 0;
  virtual void reloadSystemFonts(SigilmarkEngine* engine) = 0;
  // Shuts the engine down with its view.
  virtual void destroyViewController(SigilmarkViewController* controller) = 0;
};

using PluginRegistrationFunction = void (*)(SigilmarkPluginRegistrar* registrar);

struct NativePlugin {
  std::string_view name;
  PluginRegistrationFunction registerWithRegistrar;
};

// Gives each plug-in, in order, the registrar the engine keeps under its name.
inline void RegisterNativePlugins(EngineLibrary& library, SigilmarkEngine* engine,
                                  std::span<const NativePlugin> plugins) {
  for (const NativePlugin& plugin : plugins) {
    plugin.registerWithRegistrar(library.pluginRegistrar(engine, plugin.name));
  }
}

}  // namespace sigilmark::host
