#!/usr/bin/python3
# Prints the accessibility tree of every application as JSON lines, one per
# object: depth, role, name, states, the text and font family of objects
# that have text and the screen extents of buttons; with --lines, also the
# text split into the lines the widget shows it in (after wrapping).
# Run with Debian's python3 (pyatspi), on the session bus of the test.
import json
import sys

import pyatspi
from gi.repository import Atspi

# An application that does not answer (an installer waiting for its setup
# program serves no requests meanwhile) must not hold the walk up for the
# default 25 seconds.
Atspi.set_timeout(400, 2000)

STATES = {
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_IS_DEFAULT: "default",
    pyatspi.STATE_SHOWING: "showing",
    pyatspi.STATE_ACTIVE: "active",
}


WITH_LINES = "--lines" in sys.argv[1:]


def shown_lines(text):
    lines, offset = [], 0
    while offset < text.characterCount:
        line, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        lines.append(line)
        offset = max(end, offset + 1)
    return lines


def walk(obj, depth, out):
    if obj is None or depth > 40:
        return
    try:
        states = obj.getState()
        node = {
            "depth": depth,
            "role": obj.getRoleName(),
            "name": obj.name or "",
            "states": [label for state, label in STATES.items() if states.contains(state)],
        }
        try:
            text = obj.queryText()
            node["text"] = text.getText(0, text.characterCount)
            node["selections"] = text.getNSelections()
            # The font the text is drawn in, from its default attributes ("name:value;...").
            attributes = text.getDefaultAttributes()
            if isinstance(attributes, str):
                attributes = attributes.split(";")
            pairs = dict(a.split(":", 1) for a in attributes if ":" in a)
            node["font"] = pairs.get("family-name", "")
            if WITH_LINES:
                node["lines"] = shown_lines(text)
        except NotImplementedError:
            pass
        if node["role"] == "push button":
            try:
                box = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                node["extents"] = [box.x, box.y, box.width, box.height]
            except NotImplementedError:
                pass
        out.append(node)
        for i in range(obj.childCount):
            walk(obj.getChildAtIndex(i), depth + 1, out)
    except Exception as error:  # an object that went away while we walked
        out.append({"depth": depth, "role": "gone", "name": str(error), "states": []})


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None:
                app.name  # noqa: B018 -- fails fast when the application does not answer
                walk(app, 0, out)
        except Exception:
            continue
    for node in out:
        print(json.dumps(node))


if __name__ == "__main__":
    main()
