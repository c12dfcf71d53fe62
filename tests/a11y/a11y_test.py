#!/usr/bin/python3
"""What a screen reader finds in each window of the program, over AT-SPI.

Run on a private session bus (dbus-run-session) under an X display; the accessibility bus is
started on demand (at-spi-bus-launcher). Each window is put up on its own by the program given
as the first argument; its accessible tree is listed and the controls a user needs are asserted
by role and name.
"""
import os
import subprocess
import sys
import time

import pyatspi

SHOW = sys.argv[1]
APP = os.path.basename(SHOW)

# (role, name) pairs each window must offer; names are what a screen reader says.
EXPECTED = {
    "login": [
        ("text", "사용자ID"), ("password text", "비밀번호"), ("check box", "사용자ID 저장"),
        ("push button", "로그인"), ("push button", "종료"), ("label", "사용자ID"), ("label", "비밀번호"),
        ("panel", "Login"),
    ],
    "launcher": [("push button", n) for n in
                 ["경영정보", "영업관리", "인사급여", "회계관리", "환경관리", "인쇄설정", "암호변경", "홈페이지", "종료"]]
                + [("label", "사용자ID : hong"), ("label", "사용자명 : 홍길동")],
    "pwchg": [
        ("password text", "기존암호"), ("password text", "신규암호"), ("password text", "암호확인"),
        ("push button", "변경"), ("push button", "종료"), ("panel", "암호변경"),
    ],
    "prtset": [("combo box", "보조 프린터"), ("push button", "변경"), ("push button", "종료"),
               ("panel", "프린터 설정")],
    "errorbox": [("push button", "확인")],
}
# The window itself: its role and the name read for it.
WINDOW = {
    "login": ("frame", "로그인"), "launcher": ("frame", "Orvane Main"), "pwchg": ("dialog", "암호변경"),
    "prtset": ("dialog", "프린터 설정"), "errorbox": ("alert", "에러"),
}
# Controls that a screen reader must never meet without a name (a panel that only groups named
# controls, like a message box's row of buttons, needs none; the caption panels are named above).
NAMED_ROLES = {"push button", "text", "password text", "check box", "combo box", "list item"}


def wait_for(check, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = check()
        if found:
            return found
        time.sleep(0.1)
    return None


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP:
            return app
    return None


def walk(node, depth=0, out=None):
    out = [] if out is None else out
    try:
        role, name = node.getRoleName(), node.name
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return out
    out.append((depth, role, name, showing))
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)
    return out


failures = []
passes = 0


def check(what, ok):
    global passes
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if ok:
        passes += 1
    else:
        failures.append(what)


def tree_of(kind, wanted_window):
    """The listed tree of the top-level window with the wanted role and name."""
    def find():
        app = application()
        if app is None:
            return None
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and (w.getRoleName(), w.name) == wanted_window:
                return walk(w)
        return None
    return wait_for(find)


def read_window(kind):
    proc = subprocess.Popen([SHOW, kind], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if proc.stdout.readline().strip() != "ready":
            check(f"{kind}: the window comes up", False)
            return
        tree = tree_of(kind, WINDOW[kind])
        check(f"{kind}: a {WINDOW[kind][0]} named {WINDOW[kind][1]!r} is read", tree is not None)
        if tree is None:
            app = application()
            print("  the application offers:", [] if app is None else walk(app)[:40])
            return
        for depth, role, name, showing in tree:
            print(f"  {'  ' * depth}{role}: {name!r}{'' if showing else ' (hidden)'}")
        shown = {(role, name) for _, role, name, showing in tree if showing}
        for role, name in EXPECTED[kind]:
            check(f"{kind}: {role} {name!r}", (role, name) in shown)
        nameless = [(role, name) for _, role, name, showing in tree
                    if showing and role in NAMED_ROLES and not name.strip()]
        check(f"{kind}: no control without a name {nameless}", not nameless)
        check(f"{kind}: no nameless filler in place of a control",
              not [1 for _, role, name, showing in tree if showing and role == "filler" and not name])
        if kind == "login":
            caps_lock_hint()
    finally:
        proc.stdin.close()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def caps_lock_hint():
    """With the keyboard in the password box, Caps Lock puts up the hint; a screen reader reads it."""
    hint = ("label", "Caps Lock이 켜져 있습니다.")

    def hint_shown():
        app = application()
        if app is None:
            return None
        for _, role, name, showing in walk(app):
            if (role, name) == hint and showing:
                return True
        return None

    subprocess.run(["xdotool", "key", "Caps_Lock"], check=True)
    try:
        check("login: Caps Lock on shows the hint, read as a label", wait_for(hint_shown, 10) is not None)
    finally:
        subprocess.run(["xdotool", "key", "Caps_Lock"], check=True)
    check("login: Caps Lock off takes the hint away", wait_for(lambda: not hint_shown() or None, 10) is not None)


for kind in ["login", "launcher", "pwchg", "prtset", "errorbox"]:
    read_window(kind)

print(f"{passes} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
