// EngineWindow: the top-level window that hosts the UI engine's view.
//
// Guarantees:
// - OnCreated creates the engine and a view the size of the client area,
//   registers the native plug-ins in their fixed order, embeds the view, and
//   shows the (hidden) window only once the engine reports its next frame.
// - Any message is offered to the engine first; what it handles never reaches
//   the window's own handling. WM_FONTCHANGE that it did not handle makes it
//   reload the system fonts.
// - The view controller (and with it the engine) is destroyed when the window
//   is torn down or the object is destroyed, whichever comes first, and before
//   the window itself.
#pragma once

#include <memory>
#include <span>
#include <utility>

#include "host/win32/engine_library.h"
#include "host/win32/win32_window.h"

namespace sigilmark::host {

class EngineWindow : public Win32Window {
 public:
  EngineWindow(HostPlatform& platform, EngineLibrary& engineLibrary, EngineProjectSettings settings,
               std::span<const NativePlugin> plugins)
      : Win32Window(platform, engineLibrary),
        _settings(std::move(settings)),
        _plugins(plugins),
        _viewController(nullptr, ViewControllerDeleter{&engineLibrary}) {}

  // The base destructor's teardown can no longer reach OnDestroying of this
  // class, so the engine is shut down here, before the window goes.
  ~EngineWindow() override { _viewController.reset(); }

  const EngineProjectSettings& Settings() const noexcept { return _settings; }

 protected:
  MessageResult HandleMessage(WindowHandle window, Message message, WordParam wordParam,
                              LongParam longParam) override {
    if (_viewController) {
      const std::optional<MessageResult> handled = Library().handleTopLevelMessage(
          _viewController.get(), window, message, wordParam, longParam);
      if (handled) {
        return *handled;
      }
    }
    if (message == kWmFontChange && _viewController) {
      Library().reloadSystemFonts(Library().viewControllerEngine(_viewController.get()));
    }
    return Win32Window::HandleMessage(window, message, wordParam, longParam);
  }

  bool OnCreated() override {
    const Rect frame = ClientArea();
    // Created at the window's size so that the engine does not build its
    // drawing surface twice at start-up.
    SigilmarkEngine* engine = Library().createEngine(_settings);
    if (engine == nullptr) {
      return false;
    }
    _viewController.reset(Library().createViewController(frame.width(), frame.height(), engine));
    if (!_viewController) {
      return false;
    }
    SigilmarkEngine* runningEngine = Library().viewControllerEngine(_viewController.get());
    SigilmarkView* view = Library().viewControllerView(_viewController.get());
    if (runningEngine == nullptr || view == nullptr) {
      return false;
    }
    const WindowHandle viewWindow = Library().viewWindow(view);
    if (viewWindow == nullptr) {
      return false;
    }

    RegisterNativePlugins(Library(), runningEngine, _plugins);
    EmbedChild(viewWindow);
    Library().setNextFrameCallback(runningEngine, [this] { ShowNormal(); });
    // A frame finished before the callback was set would never call it.
    Library().forceRedraw(_viewController.get());
    return true;
  }

  void OnDestroying() override { _viewController.reset(); }

 private:
  struct ViewControllerDeleter {
    EngineLibrary* library;
    void operator()(SigilmarkViewController* controller) const {
      library->destroyViewController(controller);
    }
  };

  EngineProjectSettings _settings;
  std::span<const NativePlugin> _plugins;
  std::unique_ptr<SigilmarkViewController, ViewControllerDeleter> _viewController;
};

}  // namespace sigilmark::host
