"""Drives the viewer's window from outside over AT-SPI, as a screen reader does.

Widgets are found by accessible role and name only (what a user of a screen
reader hears), never by toolkit internals. Every wait polls the accessibility
tree until a deadline, so callers wait for a condition, not for a fixed time.

Used by the accessibility smoke test, the .deb test, the screenshot script and
the playback memory benchmark. Run with Debian's python3 (python3-pyatspi).
"""

import signal
import subprocess
import time

import pyatspi

WINDOW_TITLE = "SigilmarkFile Viewer"

# Roles as AT-SPI names them.
BUTTON = "push button"
TEXT_ROLES = ("text", "password text", "entry")
LABEL = "label"


class NotFound(Exception):
    pass


def _children(node):
    try:
        count = node.childCount
    except Exception:  # a node that went away while we walked
        return []
    out = []
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        if child is not None:
            out.append(child)
    return out


def walk(node):
    """Every node below `node`, depth first, `node` included."""
    stack = [node]
    while stack:
        current = stack.pop()
        yield current
        stack.extend(reversed(_children(current)))


def _role(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def _name(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def _states(node):
    try:
        return node.getState()
    except Exception:
        return None


def is_showing(node):
    states = _states(node)
    return states is not None and states.contains(pyatspi.STATE_SHOWING)


def is_enabled(node):
    states = _states(node)
    return states is not None and states.contains(pyatspi.STATE_ENABLED)


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise NotFound(what)
        time.sleep(0.1)


class Viewer:
    """One running viewer's window in the accessibility tree."""

    def __init__(self, pid=None, timeout=30.0):
        self.pid = pid
        self.window = wait_until(self._find_window, timeout,
                                 f'no window "{WINDOW_TITLE}" on the accessibility bus')

    def _find_window(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in _children(desktop):
            if self.pid is not None:
                try:
                    if app.get_process_id() != self.pid:
                        continue
                except Exception:
                    continue
            for window in _children(app):
                if _name(window) == WINDOW_TITLE:
                    return window
        return None

    def nodes(self):
        return walk(self.window)

    def find(self, roles, name=None, prefix=None, showing=True):
        """The first node with one of `roles` whose name is `name` (or starts
        with `prefix`), or None."""
        if isinstance(roles, str):
            roles = (roles,)
        for node in self.nodes():
            if _role(node) not in roles:
                continue
            label = _name(node)
            if name is not None and label != name:
                continue
            if prefix is not None and not label.startswith(prefix):
                continue
            if showing and not is_showing(node):
                continue
            return node
        return None

    def wait(self, roles, name=None, prefix=None, timeout=30.0, enabled=None):
        def found():
            node = self.find(roles, name=name, prefix=prefix)
            if node is not None and enabled is not None and is_enabled(node) != enabled:
                return None
            return node

        wanted = name if name is not None else f"{prefix}…"
        kinds = roles if isinstance(roles, str) else "/".join(roles)
        return wait_until(found, timeout, f'no {kinds} "{wanted}"')

    def labels(self):
        return [_name(node) for node in self.nodes() if _role(node) == LABEL and is_showing(node)]

    def button(self, name, timeout=30.0, enabled=None):
        return self.wait(BUTTON, name=name, timeout=timeout, enabled=enabled)

    def key_field(self, timeout=30.0):
        return self.wait(TEXT_ROLES, name="Unlock key", timeout=timeout)


def set_text(node, text):
    """Replaces the text of an editable field through AT-SPI's EditableText."""
    editable = node.queryEditableText()
    if not editable.setTextContents(text):
        raise RuntimeError("the field refused the text")


def press(node):
    """Presses a button through its AT-SPI action ("Press", else the first)."""
    action = node.queryAction()
    names = [action.getName(index) for index in range(action.nActions)]
    index = names.index("Press") if "Press" in names else 0
    if not action.doAction(index):
        raise RuntimeError(f'the action "{names[index]}" of "{_name(node)}" was refused')


def unlock(viewer, key):
    """Types `key` into the key field and presses "Open" once it is enabled.
    The caller waits for the outcome it expects."""
    set_text(viewer.key_field(), key)
    press(viewer.button("Open", enabled=True))


def key_from_note(note_path):
    with open(note_path, encoding="utf-8") as note:
        for line in note:
            if line.startswith("Unlock key:"):
                return line.split(":", 1)[1].strip()
    raise RuntimeError(f"no unlock key in {note_path}")


def stop(process):
    """Ends a viewer process started by the caller: SIGTERM, then SIGKILL if it
    has not ended within ten seconds. Nothing when it has ended already."""
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
