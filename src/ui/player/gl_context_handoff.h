// GStreamer's OpenGL context for a video widget, made off the UI thread.
//
// A QVideoWidget draws through a QVideoWindow, which makes its OpenGL
// context at its first update and hands it to its video sink. Qt 6.4's
// GStreamer sink then asks GStreamer for a context of its own that shares
// with it (gst_gl_display_create_context) and waits while GStreamer's GL
// thread makes one: 40-70 ms of the UI thread under Xvfb with Mesa, most of
// it GStreamer reading every attribute of every frame-buffer configuration
// of the display for its debug log, whether the log is on or not. Nothing
// uses that context until a pipeline holds the sink.
//
// So while the window's first update runs (`firstUpdateWithContextAside`),
// GStreamer's request for that context is answered at once with a context
// that is still being made, on a thread of its own; the sink keeps it like
// any other. A player takes the sink only once every such context is ready
// (`contextsBeingMade`, waited for on the player's thread), and the widget
// may go only once they are ready (`waitForContexts`): a context being made
// shares with the widget's. Outside that update, and for requests from
// GStreamer's own elements, GStreamer makes its contexts as it always does.
#pragma once

#include <functional>
#include <future>
#include <vector>

namespace sigilmark::ui::gl_context_handoff {

// Runs `firstUpdate` (the video window's first update) on the UI thread with
// the sink's GStreamer context made aside. GStreamer must be initialised (a
// video sink exists).
void firstUpdateWithContextAside(const std::function<void()>& firstUpdate);

// The contexts still being made. UI thread only.
std::vector<std::shared_future<void>> contextsBeingMade();

// Waits until every context is made. UI thread only.
void waitForContexts();

}  // namespace sigilmark::ui::gl_context_handoff
