#!/usr/bin/python3
'''The accessibility tree of one of the program's windows, as a screen
reader meets it on the AT-SPI bus:
  atspi_walk.py TITLE MINIMUM [--press ID] [--until ID] [--pages NAV BACK]
walks the frame TITLE of the application io.orvel and fails when a node a
person can operate (a button, an entry, a check box, a menu item, a link,
an option, a list item that acts, anything else that takes the focus) has
no role or an empty name, printing the path to each. It also fails when
fewer than MINIMUM such nodes were found within 30 seconds, so that a page
that never drew passes nothing.
  --press ID        first presses the node of that id through its
                    accessible action, as a screen reader presses it
  --until ID        waits as well for the node of that id to show
  --pages NAV BACK  presses each button of the menu NAV in turn, walks the
                    page it shows, and returns with the button BACK
'''
import argparse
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
ROLELESS = {pyatspi.ROLE_INVALID, pyatspi.ROLE_UNKNOWN}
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
    # A rich-text field is a focusable editable node of a generic role, and
    # anything else that takes the focus must say what it is.
    focusable = states.contains(pyatspi.STATE_FOCUSABLE)
    return focusable and (states.contains(pyatspi.STATE_EDITABLE) or role in ROLELESS)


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
        if role in ROLELESS or not node.name.strip():
            faults.append(here)
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            walk(child, here, found, faults)


def frame_titled(title):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == 'io.orvel':
            for frame in app:
                if frame is not None and frame.name.startswith(title):
                    return frame
    return None


def node_with_id(node, wanted):
    if f'id:{wanted}' in node.getAttributes():
        return node
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        found = child is not None and node_with_id(child, wanted)
        if found:
            return found
    return None


def until(ready, seconds=30):
    limit = time.monotonic() + seconds
    while True:
        value = ready()
        if value or time.monotonic() > limit:
            return value
        time.sleep(0.3)


def shown(node):
    return node is not None and node.getState().contains(pyatspi.STATE_SHOWING)


def walk_frame(title, minimum, wanted=None):
    """The operable nodes of the frame and those without a name, once at
    least `minimum` were found (and the node `wanted` shows) or the wait ran
    out; a window just shown may still be drawing its page."""
    result = ([], [])

    def drawn():
        nonlocal result
        frame = frame_titled(title)
        result = ([], [])
        if frame is None:
            return False
        walk(frame, [], *result)
        return len(result[0]) >= minimum and (wanted is None or shown(node_with_id(frame, wanted)))

    until(drawn)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('title')
    parser.add_argument('minimum', type=int)
    parser.add_argument('--press')
    parser.add_argument('--until')
    parser.add_argument('--pages', nargs=2, metavar=('NAV', 'BACK'))
    arguments = parser.parse_args()
    title, minimum = arguments.title, arguments.minimum
    if frame_titled(title) is None and not until(lambda: frame_titled(title)):
        print(f'no window {title!r} on the accessibility bus')
        return 1
    if arguments.press:
        target = until(lambda: node_with_id(frame_titled(title), arguments.press))
        if not target:
            print(f'{title}: no #{arguments.press} to press')
            return 1
        target.queryAction().doAction(0)
    found, faults = walk_frame(title, minimum, arguments.until)
    if len(found) < minimum:
        print(f'{title}: {len(found)} operable nodes, fewer than the {minimum} its page draws')
        return 1
    pages = 0
    if arguments.pages:
        nav, back = arguments.pages

        def menu_buttons():
            menu = node_with_id(frame_titled(title), nav)
            return [] if menu is None else pyatspi.findAllDescendants(menu, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON)

        names = [describe(button) for button in menu_buttons()]
        if not names:
            print(f'{title}: no buttons in #{nav}')
            return 1
        for index, name in enumerate(names):
            menu_buttons()[index].queryAction().doAction(0)
            if not until(lambda: shown(node_with_id(frame_titled(title), back))):
                print(f'{title}: pressing {name} showed no way back')
                return 1
            # The header's Back and Close, and at least one control of the page.
            page_found, page_faults = walk_frame(title, 3)
            found += page_found
            faults += [[f'after pressing {name}'] + path for path in page_faults]
            pages += 1
            node_with_id(frame_titled(title), back).queryAction().doAction(0)
            if not until(lambda: shown(node_with_id(frame_titled(title), nav))):
                print(f'{title}: Back from {name} did not return to the menu')
                return 1
    for path in faults:
        print('without a role or a name: ' + ' > '.join(path))
    print(f'{title}: {len(found)} operable nodes over {pages + 1} views, {len(faults)} without a role or a name')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
