// GStreamer's OpenGL contexts asked for during a video window's first update
// are made aside, and only those: on a real X display (Xvfb), through
// GStreamer's GL library as Qt's video sink calls it.
//
// Run by ctest inside tests/desktop/with_desktop.sh.
#include <gst/gl/gl.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "ui/player/gl_context_handoff.h"

namespace {

namespace handoff = sigilmark::ui::gl_context_handoff;

// Xlib, from the end of this file: its macros (None, Bool, Status) would
// rename GoogleTest's own types.
void initXThreads();
void lockX(guintptr display);
void unlockX(guintptr display);

// Where the request for a context comes from.
enum class Asker {
  // The UI thread, outside a first update: GStreamer makes it at once.
  callerOutside,
  // The UI thread, inside the first update: made aside.
  callerInside,
  // Another thread (a GStreamer element) while the first update runs.
  otherThreadInside,
};

struct Case {
  const char* name;
  Asker asker;
  bool shareWithMade;  // shares with a context made beforehand
  bool madeAside;
};

void PrintTo(const Case& testCase, std::ostream* out) {
  *out << testCase.name;
}

const Case kCases[] = {
    {"outside_alone", Asker::callerOutside, false, false},
    {"outside_shared", Asker::callerOutside, true, false},
    {"inside_alone", Asker::callerInside, false, true},
    {"inside_shared", Asker::callerInside, true, true},
    {"other_thread_inside", Asker::otherThreadInside, true, false},
};

class GlContextHandoffTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    _display = gst_gl_display_new();
    ASSERT_NE(_display, nullptr);
    if ((gst_gl_display_get_handle_type(_display) & GST_GL_DISPLAY_TYPE_X11) == 0) {
      GTEST_SKIP() << "no X11 display for GStreamer's GL library";
    }
  }
  void TearDown() override {
    handoff::waitForContexts();
    if (_display != nullptr) {
      gst_object_unref(_display);
    }
  }

  // A context made by GStreamer in the call, as it does by itself.
  GstGLContext* madeContext() {
    GstGLContext* context = nullptr;
    GError* error = nullptr;
    EXPECT_TRUE(gst_gl_display_create_context(_display, nullptr, &context, &error));
    g_clear_error(&error);
    return context;
  }

  // Asks the display for a context as Qt's sink does, returning it and
  // whether it was left to be made aside.
  GstGLContext* ask(GstGLContext* shareWith, bool* aside) {
    GstGLContext* context = nullptr;
    const auto request = [&] {
      GError* error = nullptr;
      EXPECT_TRUE(gst_gl_display_create_context(_display, shareWith, &context, &error));
      g_clear_error(&error);
    };
    switch (GetParam().asker) {
      case Asker::callerOutside:
        request();
        break;
      case Asker::callerInside: {
        // The maker cannot reach the X server while this thread holds the
        // connection, so the context is still being made when the request
        // returns; a request that waited for it would never return.
        const guintptr x = gst_gl_display_get_handle(_display);
        lockX(x);
        handoff::firstUpdateWithContextAside(request);
        *aside = !handoff::contextsBeingMade().empty();
        unlockX(x);
        return context;
      }
      case Asker::otherThreadInside:
        handoff::firstUpdateWithContextAside([&] { std::thread(request).join(); });
        break;
    }
    *aside = !handoff::contextsBeingMade().empty();
    return context;
  }

  GstGLDisplay* _display = nullptr;
};

TEST_P(GlContextHandoffTest, ContextIsMadeAsideOnlyInTheFirstUpdateAndSharesAsAsked) {
  GstGLContext* shareWith = GetParam().shareWithMade ? madeContext() : nullptr;
  if (GetParam().shareWithMade) {
    ASSERT_NE(shareWith, nullptr);
  }
  bool aside = false;
  GstGLContext* context = ask(shareWith, &aside);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(aside, GetParam().madeAside);

  // Either way it is a usable context once the makers are done, on this
  // display and sharing with the context it was asked to share with.
  handoff::waitForContexts();
  EXPECT_TRUE(handoff::contextsBeingMade().empty());
  EXPECT_NE(gst_gl_context_get_gl_api(context), GST_GL_API_NONE);
  GstGLDisplay* display = gst_gl_context_get_display(context);
  EXPECT_EQ(display, _display);
  gst_object_unref(display);
  GThread* thread = gst_gl_context_get_thread(context);
  EXPECT_NE(thread, nullptr);
  if (thread != nullptr) {
    g_thread_unref(thread);
  }
  if (shareWith != nullptr) {
    EXPECT_TRUE(gst_gl_context_can_share(context, shareWith));
    gst_object_unref(shareWith);
  }
  gst_object_unref(context);
}

INSTANTIATE_TEST_SUITE_P(Askers, GlContextHandoffTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

// A first update that throws ends the time in which contexts are made aside.
TEST(GlContextHandoffAfterThrowTest, RequestsAfterwardsAreMadeAtOnce) {
  GstGLDisplay* display = gst_gl_display_new();
  ASSERT_NE(display, nullptr);
  EXPECT_THROW(handoff::firstUpdateWithContextAside([] { throw std::runtime_error("update"); }),
               std::runtime_error);
  GstGLContext* context = nullptr;
  GError* error = nullptr;
  EXPECT_TRUE(gst_gl_display_create_context(display, nullptr, &context, &error));
  g_clear_error(&error);
  EXPECT_TRUE(handoff::contextsBeingMade().empty());
  if (context != nullptr) {
    gst_object_unref(context);
  }
  gst_object_unref(display);
}

}  // namespace

int main(int argc, char** argv) {
  // As Qt's X11 platform does: GStreamer's GL threads share the connection.
  initXThreads();
  gst_init(&argc, &argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include <X11/Xlib.h>

namespace {

void initXThreads() {
  XInitThreads();
}

void lockX(guintptr display) {
  XLockDisplay(reinterpret_cast<Display*>(display));
}

void unlockX(guintptr display) {
  XUnlockDisplay(reinterpret_cast<Display*>(display));
}

}  // namespace
