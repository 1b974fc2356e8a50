"""Threads: calls on several images at once give each its own right result,
and each call lets other threads run Python code while it works."""

import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import fwgui


def test_two_threads_inject_at_once(sample, gui):
    jobs = [(gui["gui2.bin"], False), (gui["gui3.bin"], True)]
    expected = [fwgui.inject(sample, data, smallest=smallest) for data, smallest in jobs]
    start = threading.Barrier(len(jobs))

    def inject(job):
        data, smallest = job
        start.wait()
        return [fwgui.inject(sample, data, smallest=smallest) for _ in range(3)]

    with ThreadPoolExecutor(len(jobs)) as pool:
        results = list(pool.map(inject, jobs))
    for runs, want in zip(results, expected):
        assert runs == [want] * 3
    assert fwgui.extract(expected[0][0])[0] == gui["gui2.bin"]
    assert fwgui.extract(expected[1][0])[0] == gui["gui3.bin"]


# Each call, with an input it works on for a while. Whether the call lets go
# of the GIL is seen from another thread, which counts ticks whenever it
# holds the GIL: with the switch interval set far beyond the test, a thread
# that holds the GIL keeps it until it lets go of it itself, so the count
# can move between the moments before and after a call only if the call let
# go. The ticker has to be scheduled while a call runs, which can miss on a
# busy machine: the call is tried again until it has been seen once, and
# only a call that never lets go fails. Nothing is timed.
CALLS = {
    "extract": lambda sample, gui: fwgui.extract(sample),
    "check": lambda sample, gui: fwgui.check(sample),
    "inject": lambda sample, gui: fwgui.inject(sample, gui["gui2.bin"]),
    "compress": lambda sample, gui: fwgui.compress(gui["gui2.bin"]),
    "decompress": lambda sample, gui: fwgui.decompress(sample[0x2000:]),
}


@pytest.mark.parametrize("name", CALLS)
def test_each_call_lets_other_threads_run(sample, gui, name):
    call = CALLS[name]
    ticks = 0
    stop = False

    def ticker():
        nonlocal ticks
        while not stop:
            ticks += 1
            time.sleep(0.0001)  # lets go of the GIL

    switch_interval = sys.getswitchinterval()
    thread = threading.Thread(target=ticker)
    sys.setswitchinterval(1000.0)
    thread.start()
    try:
        while ticks == 0:
            time.sleep(0.001)
        for _ in range(2000):
            before = ticks
            call(sample, gui)
            if ticks != before:
                break
        else:
            pytest.fail(f"no other thread ran during 2000 calls of fwgui.{name}: it holds the GIL")
    finally:
        stop = True
        thread.join()
        sys.setswitchinterval(switch_interval)


# An input that another thread changes while a call reads it: the call
# either worked on one whole state of it or refuses it as changed, never
# blaming the compressor or writing a mixture. The writer flips one byte
# between two values for as long as the call runs; whether it runs during
# a call depends on scheduling, so the call is tried until one refusal has
# been seen. Nothing is timed.
CHANGED = {
    "inject, the GUI data": ("gui", 5000, lambda image, gui: fwgui.inject(image, gui), fwgui.GuiDataError,
                             "gui_data"),
    "inject, the image": ("image", 0x100, lambda image, gui: fwgui.inject(image, gui), fwgui.ImageError, "image"),
    "compress": ("gui", 5000, lambda image, gui: fwgui.compress(gui), fwgui.CodecError, "data"),
}


@pytest.mark.parametrize("name", CHANGED)
def test_an_input_changed_during_a_call_is_refused_as_changed(sample, gui, name):
    changed, at, call, error, subject = CHANGED[name]
    image = bytearray(sample)
    gui_data = bytearray(gui["gui2.bin"])
    target = image if changed == "image" else gui_data
    states = {bytes(target)}
    target[at] ^= 0x55
    states.add(bytes(target))
    stop = False

    def writer():
        while not stop:
            target[at] ^= 0x55

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        for _ in range(200):
            try:
                result = call(image, gui_data)
            except error as refusal:
                assert (refusal.code, refusal.subject) == ("changed_during_call", subject)
                break
            # A call that saw one state gave that state's result.
            data = fwgui.decompress(result) if name == "compress" else fwgui.extract(result[0])[0]
            assert data in (states if changed == "gui" else {gui["gui2.bin"]})
        else:
            pytest.fail(f"no change was seen in 200 calls of {name}")
    finally:
        stop = True
        thread.join()
