#include "ui/player/gl_context_handoff.h"

#include <gst/gl/gl.h>

#include <QtDebug>
#include <algorithm>
#include <mutex>
#include <system_error>

namespace sigilmark::ui::gl_context_handoff {

namespace {

// Set on the UI thread while the video window's first update runs.
thread_local bool tMakingAside = false;

// Touched on the UI thread only: the handler below acts only there.
std::vector<std::shared_future<void>>& beingMade() {
  static std::vector<std::shared_future<void>> contexts;
  return contexts;
}

void dropFinished() {
  auto& contexts = beingMade();
  contexts.erase(std::remove_if(contexts.begin(), contexts.end(),
                                [](const std::shared_future<void>& made) {
                                  return made.wait_for(std::chrono::seconds(0)) ==
                                         std::future_status::ready;
                                }),
                 contexts.end());
}

// Blocks until GStreamer's GL thread has made the context (or failed to),
// then lets go of the references taken for it.
void make(GstGLContext* context, GstGLContext* shareWith) {
  GError* error = nullptr;
  if (gst_gl_context_create(context, shareWith, &error) == FALSE) {
    // As when GStreamer fails to make it in the sink's own call: the video
    // still plays through memory the sink uploads itself.
    qWarning("The video's GStreamer OpenGL context could not be made: %s",
             error != nullptr ? error->message : "no reason given");
    g_clear_error(&error);
  }
  if (shareWith != nullptr) {
    gst_object_unref(shareWith);
  }
  gst_object_unref(context);
}

// The class handler of GstGLDisplay's "create-context" signal, which
// gst_gl_display_create_context emits before making a context itself; a
// context returned here (a new reference) is used instead. Runs on any
// thread, possibly with the display's object lock held.
GstGLContext* onCreateContext(GstGLDisplay* display, GstGLContext* shareWith, gpointer) {
  if (!tMakingAside) {
    return nullptr;
  }
  GstGLContext* context = gst_gl_context_new(display);
  if (context == nullptr) {
    return nullptr;
  }
  // The maker's references: the sink may drop its own before it is done.
  gst_object_ref(context);
  if (shareWith != nullptr) {
    gst_object_ref(shareWith);
  }
  try {
    beingMade().push_back(std::async(std::launch::async, make, context, shareWith).share());
  } catch (const std::system_error&) {
    // No thread to make it on: GStreamer makes it here, as it would have.
    if (shareWith != nullptr) {
      gst_object_unref(shareWith);
    }
    gst_object_unref(context);
    gst_object_unref(context);
    return nullptr;
  }
  return context;
}

void installHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The class keeps its reference: a handler is added to a class that
    // exists, and GObject never frees a static type's class.
    (void)g_type_class_ref(GST_TYPE_GL_DISPLAY);
    g_signal_override_class_handler("create-context", GST_TYPE_GL_DISPLAY,
                                    G_CALLBACK(onCreateContext));
  });
}

}  // namespace

void firstUpdateWithContextAside(const std::function<void()>& firstUpdate) {
  installHandler();
  dropFinished();
  struct Aside {
    Aside() { tMakingAside = true; }
    ~Aside() { tMakingAside = false; }
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;
  } aside;
  firstUpdate();
}

std::vector<std::shared_future<void>> contextsBeingMade() {
  dropFinished();
  return beingMade();
}

void waitForContexts() {
  for (const std::shared_future<void>& made : beingMade()) {
    made.wait();
  }
  beingMade().clear();
}

}  // namespace sigilmark::ui::gl_context_handoff
