// EngineLibrary over the engine DLL's C interface (engine_api.h), linked at
// load time.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "host/win32/engine_library.h"

namespace sigilmark::host {

class LinkedEngineLibrary final : public EngineLibrary {
 public:
  void resyncOutputStreams() override;
  unsigned dpiForMonitor(MonitorHandle monitor) override;
  SigilmarkEngine* createEngine(const EngineProjectSettings& settings) override;
  SigilmarkViewController* createViewController(int width, int height,
                                                SigilmarkEngine* engine) override;
  SigilmarkEngine* viewControllerEngine(SigilmarkViewController* controller) override;
  SigilmarkView* viewControllerView(SigilmarkViewController* controller) override;
  WindowHandle viewWindow(SigilmarkView* view) override;
  SigilmarkPluginRegistrar* pluginRegistrar(SigilmarkEngine* engine,
                                            std::string_view pluginName) override;
  void setNextFrameCallback(SigilmarkEngine* engine, std::function<void()> callback) override;
  void forceRedraw(SigilmarkViewController* controller) override;
  std::optional<MessageResult> handleTopLevelMessage(SigilmarkViewController* controller,
                                                     WindowHandle window, Message message,
                                                     WordParam wordParam,
                                                     LongParam longParam) override;
  void reloadSystemFonts(SigilmarkEngine* engine) override;
  void destroyViewController(SigilmarkViewController* controller) override;

 private:
  // The C callback carries a pointer to one of these; each stays alive as
  // long as the library object, so a late call never reaches freed memory.
  std::map<SigilmarkEngine*, std::unique_ptr<std::function<void()>>> _frameCallbacks;
};

}  // namespace sigilmark::host
