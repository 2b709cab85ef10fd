#!/usr/bin/python3
'''The accessibility tree of one of the program's windows, as a screen
reader meets it on the AT-SPI bus:
  atspi_walk.py TITLE [MINIMUM]
walks the frame TITLE of the application io.orvel and fails when a node a
person can operate (a button, an entry, a check box, a menu item, a link,
an option, a list item that acts) has no role or an empty name, printing
the path to each. It also fails when fewer than MINIMUM such nodes were
found within 30 seconds, so that a page that never drew passes
nothing.
'''
import sys
import time

import pyatspi

OPERABLE = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM,
    pyatspi.ROLE_LINK, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_TREE_ITEM,
}
ITEMS = {pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL}
if hasattr(pyatspi, 'ROLE_SWITCH'):
    OPERABLE.add(pyatspi.ROLE_SWITCH)


# The web engine offers a press action on anything inside an element that
# listens for clicks, so an item counts as acting when it takes the focus
# or can be chosen, as a row or an option does.
def acts(states):
    return states.contains(pyatspi.STATE_FOCUSABLE) or states.contains(pyatspi.STATE_SELECTABLE)


def operable(node, role, states):
    if role in OPERABLE:
        return True
    if role in ITEMS:
        return acts(states)
    # A rich-text field is a focusable editable node of a generic role.
    return states.contains(pyatspi.STATE_EDITABLE) and states.contains(pyatspi.STATE_FOCUSABLE)


def describe(node):
    attributes = dict(a.split(':', 1) for a in node.getAttributes() if ':' in a)
    where = f"<{attributes['tag']}>" if 'tag' in attributes else ''
    if 'id' in attributes:
        where += f"#{attributes['id']}"
    return f"{node.getRoleName() or '(no role)'} {node.name!r}{(' ' + where) if where else ''}"


def walk(node, path, found, faults):
    role = node.getRole()
    states = node.getState()
    here = path + [describe(node)]
    if operable(node, role, states):
        found.append(here)
        if role in (pyatspi.ROLE_INVALID, pyatspi.ROLE_UNKNOWN) or not node.name.strip():
            faults.append(here)
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            walk(child, here, found, faults)


def main():
    title = sys.argv[1]
    minimum = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    # A window just shown may still be drawing its page.
    limit = time.monotonic() + 30
    while True:
        frames = [frame for app in pyatspi.Registry.getDesktop(0) if app is not None and app.name == 'io.orvel'
                  for frame in app if frame is not None and frame.name.startswith(title)]
        found, faults = [], []
        if frames:
            walk(frames[0], [], found, faults)
        if len(found) >= minimum or time.monotonic() > limit:
            break
        time.sleep(0.5)
    if not frames:
        print(f'no window {title!r} on the accessibility bus')
        return 1
    for path in faults:
        print('without a name: ' + ' > '.join(path))
    print(f'{title}: {len(found)} operable nodes, {len(faults)} without a name')
    if len(found) < minimum:
        print(f'{title}: fewer than the {minimum} operable nodes its page draws')
        return 1
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
